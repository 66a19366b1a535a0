#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tofkern_cli {

namespace {

std::string system_error(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

bool is_folder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

OutputSet::OutputSet(const std::string& folder) : folder_(folder.empty() ? "." : folder) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  // Create the missing folders from the outermost inward, remembering them so
  // that a failed run can take them away again.
  std::vector<std::string> missing;
  for (std::string path = folder_; !path.empty() && !is_folder(path);) {
    missing.push_back(path);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    path.resize(slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    struct stat info;
    if (::stat(it->c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      const std::string message = "cannot create output folder '" + folder_ + "': '" + *it + "' is not a folder";
      discard();
      throw ToolError(message);
    }
    if (::mkdir(it->c_str(), 0777) != 0) {
      const std::string message = system_error("cannot create output folder", *it);
      discard();
      throw ToolError(message);
    }
    created_folders_.push_back(*it);
  }
  if (::access(folder_.c_str(), W_OK | X_OK) != 0) {
    const std::string message = system_error("cannot write to output folder", folder_);
    discard();
    throw ToolError(message);
  }
}

OutputSet::~OutputSet() {
  if (!committed_) discard();
}

std::FILE* OutputSet::open(const std::string& name) {
  // mkstemp creates the file exclusively, so an existing file or link of
  // that name is never followed or overwritten.
  std::string pattern = folder_ + "/." + name + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) throw ToolError(system_error("cannot create a file in output folder", folder_));
  std::string temporary(buffer.data());
  // mkstemp makes the file private; the finished file gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  std::FILE* stream = ::fdopen(fd, "wb");
  if (!stream) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw ToolError(system_error("cannot open", temporary));
  }
  entries_.push_back({temporary, name, stream});
  return stream;
}

void OutputSet::close(std::FILE* stream) {
  for (Entry& e : entries_) {
    if (e.stream != stream) continue;
    e.stream = nullptr;
    const bool failed = std::ferror(stream) != 0;
    if (std::fclose(stream) != 0 || failed) throw ToolError(system_error("cannot write", path_of(e.final_name)));
    return;
  }
}

void OutputSet::commit() {
  for (Entry& e : entries_)
    if (e.stream) close(e.stream);
  for (Entry& e : entries_) {
    if (std::rename(e.temporary.c_str(), path_of(e.final_name).c_str()) != 0)
      throw ToolError(system_error("cannot write", path_of(e.final_name)));
    e.temporary.clear();
  }
  committed_ = true;
}

void OutputSet::discard() {
  for (Entry& e : entries_) {
    if (e.stream) std::fclose(e.stream);
    e.stream = nullptr;
    if (!e.temporary.empty()) ::unlink(e.temporary.c_str());
  }
  entries_.clear();
  for (auto it = created_folders_.rbegin(); it != created_folders_.rend(); ++it) ::rmdir(it->c_str());
  created_folders_.clear();
}

}  // namespace tofkern_cli
