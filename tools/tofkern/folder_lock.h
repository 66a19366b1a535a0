// The lock of an output folder: one run at a time writes a folder. An
// exclusive flock on the file .tofkern-lock in it, which holds the writer's
// process id (so that a run refused can name it); the kernel drops the lock
// when its process ends, however it ends, so a lock file left by a killed
// run stands in no one's way.
#pragma once

#include <string>

namespace tofkern_cli {

extern const char* const kLockName;

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() { release(); }

  // Takes the lock of `folder` (which exists), or throws ToolError: naming
  // the process that holds it, or why the lock file cannot be written.
  void take(const std::string& folder);
  // Removes the lock file and lets go; the destructor does it too.
  void release();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace tofkern_cli
