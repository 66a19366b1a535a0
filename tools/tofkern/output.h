// Errors the tool reports, and the run folder: every output file appears
// complete under its final name or not at all, the run manifest
// (tofkern-run.json) lists what the run has finished, one run at a time
// writes a folder, and an earlier run's files stay until the run replacing
// them is complete.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "folder_lock.h"

namespace tofkern_cli {

// A problem with the user's input or environment: reported as one line,
// "tofkern: error: <what>", with a non-zero exit.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line that is wrong in itself, whatever the files it names:
// reported like a ToolError, with exit code 2 instead of 1.
class UsageError : public ToolError {
 public:
  using ToolError::ToolError;
};

// Thrown when SIGINT or SIGTERM stopped a run between two frames.
struct Stopped {
  int signal;
  uint64_t done, expected;
};

// Name of the manifest in a run folder, and the prefix of the temporary
// files a run writes before renaming them into place.
extern const char* const kManifestName;
extern const char* const kPartialPrefix;
struct FileRecord {
  std::string role, path;  // path: a plain file name in the run folder
  uint64_t bytes = 0;
  std::string sha256;
};

// Which of an earlier run's results a new run into the same folder may meet.
enum class Earlier { refuse, resume, overwrite, replace_same_command };

// The output folder of one run. Opening it creates the folder when missing,
// takes its lock, removes the temporary files a killed run left, and settles
// what happens to an earlier run's results (see open()). An earlier run that
// the new one replaces keeps its files until the new run is complete: the
// manifest lists those not yet replaced as "superseded", and the complete
// run removes them.
class RunFolder {
 public:
  RunFolder() = default;
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder();

  // Throws ToolError when the folder cannot be created or written, another
  // process writes it (naming that process), or it holds another run's
  // results that `earlier` does not allow for. `names` are the
  // file names this run may write: a folder holding any of them without a
  // manifest counts as holding another run.
  // `inputs`: files the run reads, which neither --overwrite nor the run's
  // own files may replace.
  void open(const std::string& folder, const std::string& command, Earlier earlier,
            const std::vector<std::string>& names, const std::vector<std::string>& inputs = {});

  const std::string& folder() const { return folder_; }
  std::string path_of(const std::string& name) const { return folder_ + "/" + name; }
  // The earlier run's manifest (null when none, or after --overwrite).
  const nlohmann::ordered_json& earlier_manifest() const { return earlier_; }

  // A file written under its temporary name, not yet renamed into place.
  struct Staged {
    FileRecord record;
    std::string temporary;
  };
  // Writes `bytes` to a temporary file that is to become `name`, flushed to
  // the disk. Throws ToolError naming `name` and the cause. Safe to call
  // from several threads at once (for different names).
  Staged stage_file(const std::string& role, const std::string& name, const std::string& bytes) const;
  // Renames the files into place and rewrites the manifest: as the files of
  // frame `index`, or as run-level files. One thread at a time.
  void commit_frame(uint64_t index, std::vector<Staged>& files);
  void commit_run_files(std::vector<Staged>& files);
  // Removes files staged and not committed.
  static void discard(std::vector<Staged>& files);

  // The same with the folder keeping the staged files itself.
  void stage(const std::string& role, const std::string& name, const std::string& bytes);
  void commit_frame(uint64_t index) { commit_frame(index, staged_); }
  void commit_run_files() { commit_run_files(staged_); }
  void abandon() { discard(staged_); }

  // The fields of the manifest other than the file lists; written by every
  // commit and by write_manifest().
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  // Frames already done (kept from an earlier run on --resume).
  struct Frame {
    uint64_t index;
    std::vector<FileRecord> files;
  };
  std::vector<Frame> frames;
  std::vector<FileRecord> run_files;
  void write_manifest(bool complete);
  // Whether frames committed since the last write are not in the manifest
  // yet (a long run writes it at most once a second).
  bool manifest_pending() const { return pending_; }

 private:
  void write_file(const std::string& temporary, const std::string& final_name, const std::string& bytes) const;
  void rename_staged(std::vector<Staged>& files);
  void update_manifest();
  void remove_superseded();

  std::string folder_;
  FolderLock lock_;
  // The earlier run's files the new run has not replaced yet.
  std::vector<std::string> superseded_;
  nlohmann::ordered_json earlier_;
  std::vector<Staged> staged_;
  bool complete_ = false;
  std::vector<std::string> frame_text_;  // each frame's entry, serialised
  size_t manifest_bytes_ = 0;
  std::chrono::steady_clock::time_point last_write_{};
  bool pending_ = false;
};

nlohmann::ordered_json to_json(const FileRecord& record);
FileRecord file_record_from_json(const nlohmann::ordered_json& j);

// Runs `writer(FILE*)` on an in-memory stream and returns what it wrote;
// throws ToolError naming `name` when the writer reports a failure.
template <typename Writer>
std::string in_memory(const std::string& name, Writer writer);

std::string memory_stream_contents(std::FILE* stream, char** buffer, size_t* size, bool ok, const std::string& name);
std::FILE* open_memory_stream(char** buffer, size_t* size);

template <typename Writer>
std::string in_memory(const std::string& name, Writer writer) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memory_stream(&buffer, &size);
  const bool ok = writer(stream);
  return memory_stream_contents(stream, &buffer, &size, ok, name);
}

}  // namespace tofkern_cli
