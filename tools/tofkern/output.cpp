#include "output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "camera.h"
#include "folder_lock.h"
#include "sha256.h"

namespace tofkern_cli {

const char* const kManifestName = "tofkern-run.json";
// open() deletes every entry of the folder that starts with this prefix, so no lasting file may
// use it.
const char* const kPartialPrefix = ".tofkern-partial-";

namespace {

// Reads errno, so call it before any cleanup such as close() or unlink(), which may overwrite the
// value.
std::string cause() { return std::strerror(errno); }

// Follows links, so a link to a folder counts as a folder.
bool is_folder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Uses lstat, so a dangling link counts as existing: the name is taken even though nothing can be
// opened through it.
bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Collects all names before returning, so callers can unlink entries while looping over the
// result. A folder that cannot be opened gives an empty list.
std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// Whether two paths name the same existing file.
bool same_file(const std::string& a, const std::string& b) {
  struct stat x, y;
  // Device and inode together identify a file, so hard links and symbolic links to an input are
  // recognised too. If either path is missing the answer is false.
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// A name an earlier manifest may list that names a file of the folder itself.
bool plain_name(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// A rename changes the folder, not the file, so the folder needs its own flush for the new name to
// survive a power loss. This is best effort: failures are ignored.
void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

nlohmann::ordered_json to_json(const FileRecord& r) {
  return {{"role", r.role}, {"path", r.path}, {"bytes", r.bytes}, {"sha256", r.sha256}};
}

// A missing key or a wrong type throws a json exception, which open() turns into its "unreadable"
// error.
FileRecord file_record_from_json(const nlohmann::ordered_json& j) {
  FileRecord r;
  r.role = j.at("role").get<std::string>();
  r.path = j.at("path").get<std::string>();
  r.bytes = j.at("bytes").get<uint64_t>();
  r.sha256 = j.at("sha256").get<std::string>();
  return r;
}

std::FILE* open_memory_stream(char** buffer, size_t* size) {
  std::FILE* stream = ::open_memstream(buffer, size);
  if (!stream) throw std::bad_alloc();
  return stream;
}

// Closes the stream first, because buffer and size are only final after a flush or close. The
// buffer came from malloc and is freed here on each path, before either exception is thrown. A
// failed close is reported ahead of a failed writer.
std::string memory_stream_contents(std::FILE* stream, char** buffer, size_t* size, bool ok, const std::string& name) {
  const bool closed = std::fclose(stream) == 0;
  std::string bytes;
  if (closed && ok && *buffer) bytes.assign(*buffer, *size);
  std::free(*buffer);
  if (!closed) throw std::bad_alloc();
  if (!ok) throw ToolError("cannot encode '" + name + "'");
  return bytes;
}

// Covers only files staged through stage(). Callers of stage_file() hold their own list and must
// pass it to discard() if they do not commit it.
RunFolder::~RunFolder() { abandon(); }

void RunFolder::open(const std::string& folder, const std::string& command, Earlier earlier,
                     const std::vector<std::string>& names, const std::vector<std::string>& inputs) {
  folder_ = folder.empty() ? "." : folder;
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();

  if (!is_folder(folder_)) {
    // Create the missing folders from the outermost inward.
    std::vector<std::string> missing;
    for (std::string path = folder_; !path.empty() && !is_folder(path);) {
      missing.push_back(path);
      const size_t slash = path.rfind('/');
      if (slash == std::string::npos || slash == 0) break;
      path.resize(slash);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (exists(*it) && !is_folder(*it))
        throw ToolError("cannot create output folder '" + folder_ + "': '" + *it + "' is not a folder");
      if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST)
        throw ToolError("cannot create output folder '" + *it + "': " + cause());
    }
  } else if (::access(folder_.c_str(), W_OK | X_OK) != 0) {
    throw ToolError("cannot write to output folder '" + folder_ + "': " + cause());
  }
  // From here on no other run changes the folder.
  lock_.take(folder_);

  // Settle an earlier run before anything is written.
  const std::unordered_set<std::string> name_set(names.begin(), names.end());
  const std::string manifest = path_of(kManifestName);
  std::vector<std::string> earlier_files, earlier_superseded;
  if (exists(manifest)) {
    try {
      // A regular file of at most 64 MiB: a FIFO in its place would block the run.
      earlier_ = nlohmann::ordered_json::parse(read_bounded_file(manifest, kManifestName, size_t{64} << 20));
      if (!earlier_.is_object() || earlier_.value("format", "") != "tofkern-run") throw std::runtime_error("");
      for (const auto& f : earlier_.at("files")) earlier_files.push_back(file_record_from_json(f).path);
      for (const auto& frame : earlier_.at("frames"))
        for (const auto& f : frame.at("files")) earlier_files.push_back(file_record_from_json(f).path);
      if (earlier_.contains("superseded"))
        for (const auto& name : earlier_.at("superseded")) earlier_superseded.push_back(name.get<std::string>());
    } catch (const std::exception&) {
      throw ToolError("output folder '" + folder_ + "' holds an unreadable " + kManifestName +
                      "; remove it or choose another folder");
    }
  } else {
    for (const std::string& name : folder_entries(folder_))
      if (name_set.count(name)) earlier_files.push_back(name);
  }
  const bool has_earlier = !earlier_.is_null() || !earlier_files.empty();
  const std::string earlier_command = earlier_.is_object() ? earlier_.value("command", "") : "";
  if (has_earlier) {
    bool replace = false;
    if (earlier == Earlier::overwrite) {
      replace = true;
    } else if (earlier == Earlier::replace_same_command && earlier_command == command) {
      replace = true;
    } else if (earlier == Earlier::resume) {
      if (earlier_.is_null())
        throw ToolError("output folder '" + folder_ + "' holds results without a " + kManifestName +
                        "; --resume cannot tell what is done; use --overwrite or another folder");
      if (earlier_command != command)
        throw ToolError("output folder '" + folder_ + "' holds a '" + earlier_command +
                        "' run; --resume continues only a '" + command + "' run");
    } else {
      throw ToolError("output folder '" + folder_ + "' holds another run's results; use --resume to finish it, " +
                      "--overwrite to replace it, or another folder");
    }
    // A resumed run finishes the replacement its start began; a replacing
    // run takes over every file of the earlier one. Nothing goes before the
    // run is complete.
    std::vector<std::string> pending = earlier_superseded;
    if (replace) {
      pending.insert(pending.end(), earlier_files.begin(), earlier_files.end());
      earlier_ = nullptr;
    }
    std::unordered_set<std::string> seen;
    for (const std::string& name : pending) {
      if (!plain_name(name) || name == kManifestName || name == kLockName || !seen.insert(name).second) continue;
      for (const std::string& input : inputs)
        if (same_file(path_of(name), input))
          throw ToolError("--overwrite would remove the input '" + input + "' (a file of the earlier run in '" +
                          folder_ + "'); copy it elsewhere first");
      superseded_.push_back(name);
    }
  }
  // The run's own files must not land on an input.
  for (const std::string& name : folder_entries(folder_))
    if (name_set.count(name))
      for (const std::string& input : inputs)
        if (same_file(path_of(name), input))
          throw ToolError("the output '" + path_of(name) + "' would replace the input '" + input +
                          "'; choose another output folder");
  // Temporary files of a run that was killed.
  for (const std::string& name : folder_entries(folder_))
    if (name.rfind(kPartialPrefix, 0) == 0) ::unlink(path_of(name).c_str());
}

void RunFolder::write_file(const std::string& temporary, const std::string& final_name,
                           const std::string& bytes) const {
  const std::string target = path_of(final_name);
  // O_EXCL: an existing file or link of that name is never followed.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // A leftover temporary of the same name is removed and the exclusive open tried once more.
  if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0)
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw ToolError("cannot write '" + target + "': " + cause());
  const char* p = bytes.data();
  size_t left = bytes.size();
  // write() may take only part of the data: if 600 of 1000 bytes are written, p moves on by 600
  // and 400 remain. An interrupted call is simply repeated.
  while (left > 0) {
    const ssize_t wrote = ::write(fd, p, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A zero return does not set errno, so a full disk is given as the cause instead of a stale
      // value.
      if (wrote == 0) errno = ENOSPC;
      const std::string why = cause();
      ::close(fd);
      ::unlink(temporary.c_str());
      throw ToolError("cannot write '" + target + "': " + why);
    }
    p += wrote;
    left -= static_cast<size_t>(wrote);
  }
  // The data must reach the disk before the caller renames the file; otherwise a crash could leave
  // the final name on incomplete contents.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string why = cause();
    ::unlink(temporary.c_str());
    throw ToolError("cannot write '" + target + "': " + why);
  }
}

RunFolder::Staged RunFolder::stage_file(const std::string& role, const std::string& name,
                                        const std::string& bytes) const {
  Staged s;
  s.record.role = role;
  s.record.path = name;
  s.record.bytes = bytes.size();
  s.record.sha256 = sha256_hex(bytes.data(), bytes.size());
  // The temporary lies in the same folder as its target, so the later rename stays within one file
  // system and replaces the target in one step.
  s.temporary = path_of(kPartialPrefix + name);
  write_file(s.temporary, name, bytes);
  return s;
}

void RunFolder::stage(const std::string& role, const std::string& name, const std::string& bytes) {
  staged_.push_back(stage_file(role, name, bytes));
}

void RunFolder::rename_staged(std::vector<Staged>& files) {
  for (Staged& s : files) {
    if (std::rename(s.temporary.c_str(), path_of(s.record.path).c_str()) != 0)
      throw ToolError("cannot write '" + path_of(s.record.path) + "': " + cause());
    s.temporary.clear();
    // Replaced whole: no longer the earlier run's.
    superseded_.erase(std::remove(superseded_.begin(), superseded_.end(), s.record.path), superseded_.end());
  }
}

void RunFolder::remove_superseded() {
  while (!superseded_.empty()) {
    if (::unlink(path_of(superseded_.back()).c_str()) != 0 && errno != ENOENT)
      throw ToolError("cannot remove '" + path_of(superseded_.back()) + "': " + cause());
    superseded_.pop_back();
  }
}

// Frames are recorded in the order they are committed, not sorted by index.
void RunFolder::commit_frame(uint64_t index, std::vector<Staged>& files) {
  rename_staged(files);
  Frame frame{index, {}};
  for (Staged& s : files) frame.files.push_back(s.record);
  files.clear();
  frames.push_back(std::move(frame));
  update_manifest();
}

void RunFolder::commit_run_files(std::vector<Staged>& files) {
  rename_staged(files);
  for (Staged& s : files) {
    // A run-level file written again replaces its old record, so each path committed here is
    // listed once, with its newest size and hash.
    run_files.erase(std::remove_if(run_files.begin(), run_files.end(),
                                   [&](const FileRecord& r) { return r.path == s.record.path; }),
                    run_files.end());
    run_files.push_back(s.record);
  }
  files.clear();
  write_manifest(complete_);
}

void RunFolder::discard(std::vector<Staged>& files) {
  for (Staged& s : files)
    if (!s.temporary.empty()) ::unlink(s.temporary.c_str());
  files.clear();
}

void RunFolder::write_manifest(bool complete) {
  // The earlier run's last files go once this run is whole; the manifest
  // that says so comes after, and lists them until then.
  if (complete) remove_superseded();
  complete_ = complete;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["format"] = "tofkern-run";
  doc["format_version"] = 1;
  for (const auto& [key, value] : header.items()) doc[key] = value;
  doc["complete"] = complete;
  doc["frames_done"] = frames.size();
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const FileRecord& r : run_files) files.push_back(to_json(r));
  doc["files"] = files;
  if (!superseded_.empty()) doc["superseded"] = superseded_;
  // The frames, one line each, serialised once: a long run rewrites the
  // manifest without dumping every earlier frame again.
  if (frame_text_.size() > frames.size()) frame_text_.clear();
  for (size_t k = frame_text_.size(); k < frames.size(); ++k) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const FileRecord& r : frames[k].files) list.push_back(to_json(r));
    frame_text_.push_back(nlohmann::ordered_json{{"index", frames[k].index}, {"files", list}}.dump());
  }
  std::string text = doc.dump(2);
  text.resize(text.size() - 2);  // the closing "\n}"
  text += ",\n  \"frames\": [";
  for (size_t k = 0; k < frame_text_.size(); ++k) (text += k ? ",\n    " : "\n    ") += frame_text_[k];
  text += frame_text_.empty() ? "]\n}\n" : "\n  ]\n}\n";

  const std::string temporary = path_of(std::string(kPartialPrefix) + kManifestName);
  write_file(temporary, kManifestName, text);
  if (std::rename(temporary.c_str(), path_of(kManifestName).c_str()) != 0) {
    const std::string why = cause();
    ::unlink(temporary.c_str());
    throw ToolError("cannot write '" + path_of(kManifestName) + "': " + why);
  }
  sync_folder(folder_);
  manifest_bytes_ = text.size();
  last_write_ = std::chrono::steady_clock::now();
  pending_ = false;
}

void RunFolder::update_manifest() {
  // Beyond 1 MiB (some thousands of frames) at most once a second: the
  // manifest then lags the frames done by up to a second, and the run's end,
  // a stop or a failure writes it in full.
  if (manifest_bytes_ > (size_t{1} << 20) && std::chrono::steady_clock::now() - last_write_ < std::chrono::seconds(1)) {
    // Nothing is lost by returning: the frame is already in frames, and the next write includes
    // it. For example, a 2 MiB manifest written 0.4 s ago is left as it is.
    pending_ = true;
    return;
  }
  write_manifest(complete_);
}

}  // namespace tofkern_cli
