#include "raw_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "camera.h"
#include "output.h"
#include "stop_signals.h"

namespace tofkern_cli {

RawSource::RawSource(const std::string& path, uint64_t frame_bytes) : path_(path), frame_bytes_(frame_bytes) {
  if (path == "-") {
    fd_ = 0;
    return;
  }
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) throw ToolError("cannot open raw file '" + path + "': " + std::strerror(errno));
  if (!S_ISREG(info.st_mode))
    throw ToolError("raw file '" + path + "' is " + file_kind(info.st_mode) + ", not a regular file");
  size_ = static_cast<uint64_t>(info.st_size);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) throw ToolError("cannot open raw file '" + path + "': " + std::strerror(errno));
}

RawSource::~RawSource() {
  if (fd_ > 0) ::close(fd_);
}

std::string RawSource::shown() const { return stream() ? "standard input" : "raw file '" + path_ + "'"; }

void RawSource::seek_frame(uint64_t frame) {
  if (::lseek(fd_, static_cast<off_t>(frame * frame_bytes_), SEEK_SET) < 0)
    throw ToolError("cannot read " + shown() + ": " + std::strerror(errno));
}

bool RawSource::read_ahead() {
  ahead_.resize(frame_bytes_);
  if (!read_whole(ahead_.data(), 0)) {
    ahead_.clear();
    return false;
  }
  has_ahead_ = true;
  return true;
}

bool RawSource::read(uint8_t* frame, uint64_t index) {
  if (has_ahead_) {
    std::copy(ahead_.begin(), ahead_.end(), frame);
    has_ahead_ = false;
    std::vector<uint8_t>().swap(ahead_);
    return true;
  }
  return read_whole(frame, index);
}

bool RawSource::read_whole(uint8_t* frame, uint64_t index) {
  uint64_t got = 0;
  while (got < frame_bytes_) {
    const ssize_t n = ::read(fd_, frame + got, static_cast<size_t>(std::min<uint64_t>(frame_bytes_ - got, 1 << 30)));
    if (n < 0 && errno == EINTR) {
      if (index == 0 && stop_requested()) throw Stopped{stop_requested(), 0, 0};
      continue;
    }
    if (n < 0) throw ToolError("cannot read " + shown() + ": " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  if (stream()) digest_.update(frame, got);
  bytes_read_ += got;
  if (got == 0) return false;
  if (got < frame_bytes_)
    throw ToolError(shown() + " ended inside frame " + std::to_string(index) + " (" + std::to_string(got) + " of " +
                    std::to_string(frame_bytes_) + " bytes)");
  return true;
}

}  // namespace tofkern_cli
