// Errors the tool reports, and output files that appear only when complete.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace tofkern_cli {

// A problem with the user's input or environment: reported as one line,
// "tofkern: error: <what>", with a non-zero exit.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The files of one run. Each file is written under a unique temporary name in
// the output folder; commit() renames them all to their final names. A run
// that fails before commit() leaves nothing behind: its temporary files are
// removed, and so is the output folder if this run created it.
class OutputSet {
 public:
  // Creates `folder` (and its parents) when missing; throws ToolError when it
  // cannot be created or written.
  explicit OutputSet(const std::string& folder);
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  ~OutputSet();

  // Opens a new temporary file that will become `name` (a plain file name,
  // no folder) at commit(). The stream stays owned by the set.
  std::FILE* open(const std::string& name);
  // Closes the stream of the file opened last, checking that every byte
  // reached the disk.
  void close(std::FILE* stream);
  void commit();

  const std::string& folder() const { return folder_; }
  std::string path_of(const std::string& name) const { return folder_ + "/" + name; }

 private:
  struct Entry {
    std::string temporary, final_name;
    std::FILE* stream;
  };
  void discard();

  std::string folder_;
  std::vector<std::string> created_folders_;  // deepest last
  std::vector<Entry> entries_;
  bool committed_ = false;
};

}  // namespace tofkern_cli
