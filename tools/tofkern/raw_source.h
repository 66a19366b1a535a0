// The raw frames of a process run: a regular file, or standard input ("-")
// read as a stream whose length is known only at its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sha256.h"

namespace tofkern_cli {

class RawSource {
 public:
  // Throws ToolError when the file is missing or not a regular file.
  RawSource(const std::string& path, uint64_t frame_bytes);
  ~RawSource();
  RawSource(const RawSource&) = delete;
  RawSource& operator=(const RawSource&) = delete;

  bool stream() const { return fd_ == 0; }
  uint64_t size() const { return size_; }  // of a file
  std::string shown() const;

  void seek_frame(uint64_t frame);
  // Reads a stream's first frame ahead, so that a stream without one fails
  // before the output folder is touched. False when the stream is empty.
  bool read_ahead();
  // Reads the next frame; false at the end of the input. A frame cut short
  // is an error. A signal while a stream waits for its first frame throws
  // Stopped.
  bool read(uint8_t* frame, uint64_t index);
  uint64_t bytes_read() const { return bytes_read_; }
  // The digest of a stream's bytes, once it has ended.
  std::string stream_digest() { return digest_.hex(); }

 private:
  bool read_whole(uint8_t* frame, uint64_t index);

  std::string path_;
  uint64_t frame_bytes_;
  int fd_ = -1;
  uint64_t size_ = 0, bytes_read_ = 0;
  Sha256 digest_;
  std::vector<uint8_t> ahead_;  // a stream's first frame, read ahead
  bool has_ahead_ = false;
};

}  // namespace tofkern_cli
