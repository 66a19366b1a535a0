#include "folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "output.h"

namespace tofkern_cli {

const char* const kLockName = ".tofkern-lock";

// The holder removes the file before it lets go, so a run that locked a
// file which was removed meanwhile holds nothing, and tries again on the
// file of that name now.
void FolderLock::take(const std::string& folder) {
  const std::string path = folder + "/" + kLockName;
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) throw ToolError("cannot write to output folder '" + folder + "': " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      // The holder writes its id right after it takes the lock.
      std::string holder;
      for (int tries = 0; tries < 50 && holder.empty(); ++tries) {
        char text[64];
        const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
        if (got > 0) holder.assign(text, static_cast<size_t>(got));
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
        if (holder.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ::close(fd);
      if (error != EWOULDBLOCK) throw ToolError("cannot lock output folder '" + folder + "': " + std::strerror(error));
      throw ToolError("output folder '" + folder + "' is in use by another tofkern run" +
                      (holder.empty() ? std::string() : " (process " + holder + ")") +
                      "; wait for it to end or choose another folder");
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      const std::string id = std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) {
        const std::string why = std::strerror(errno);
        ::unlink(path.c_str());
        ::close(fd);
        throw ToolError("cannot write to output folder '" + folder + "': " + why);
      }
      path_ = path;
      fd_ = fd;
      return;
    }
    ::close(fd);
  }
}

void FolderLock::release() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tofkern_cli
