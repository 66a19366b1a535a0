// One frame's outputs of a process run, encoded in memory and handed over
// one file at a time, so that only one encoded file is held at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "road.h"

namespace tofkern_cli {

class FrameEncoder {
 public:
  // (role, file name, bytes)
  using Emit = std::function<void(const char*, const std::string&, std::string)>;

  // `intrinsics`: the camera's, for the rectified depth.
  FrameEncoder(const ProcessOptions& options, uint64_t width, uint64_t height, const std::array<float, 11>& intrinsics);
  // Encodes frame `f` from its planes: the PNGs of depth, confidence and
  // codes, then what the options ask for.
  void encode(const FramePlanes& planes, uint64_t f, const Emit& emit);
  // The last frame's rectified depth, metres (null without --rectify).
  const float* rectified() const { return rectified_.empty() ? nullptr : rectified_.data(); }

 private:
  const ProcessOptions& o_;
  uint64_t width_, height_;
  std::array<float, 11> intrinsics_;
  bool metres_;
  std::vector<float> depth_;          // metres, for npy, TIFF and radial depth
  std::vector<float> rectified_;      // metres on the distortion-free grid, with --rectify
  std::vector<uint16_t> confidence_;  // for the point clouds
};

}  // namespace tofkern_cli
