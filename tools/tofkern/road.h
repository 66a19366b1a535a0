// The road of one frame through the road library (tofkern_road): the tables
// built once per camera, then per frame decoding, optional 2x2 binning, phase
// and confidence, the phase corrections and the vertices, band by band on
// every core.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "buffer.h"
#include "camera.h"
#include "tofkern_multi_road.hpp"
#include "tofkern_road.hpp"

namespace tofkern_cli {

enum class Layout {
  generic,
  tarn,
  proto1,
  tarn_1_1_16,
  tarn_1_1_24,
  tarn_2_0_16,
  tarn_2_0_24,
  quill_16,
  quill_32,
  i8iq,
  i8cp
};

// The names `--layout` accepts, in the order of the enumeration.
const std::vector<std::string>& layout_names();
// Throws ToolError for an unknown name.
Layout parse_layout(const std::string& name);
const char* layout_name(Layout layout);
// Bytes of one raw frame of `pixels` pixels in the layout.
uint64_t frame_bytes(Layout layout, uint64_t pixels);

struct StageTime {
  std::string stage;
  double milliseconds;
  std::string note;  // how the stage ran, when not in its usual way
};

// Per-frame planes, each padded and aligned for the simd stages.
struct FramePlanes {
  Buffer<int16_t> phase, confidence;
  Buffer<int16_t> measured_phase;  // the phase before corrections, when asked for
  Buffer<float> vertices;          // x, y, z per pixel, metres, where the road keeps them
  Buffer<float> z;                 // else the depth along the optical axis alone (the vertices' z)
};

// The road library's configuration of `camera` for frames of `layout`
// (every output the tool uses asked for); `range` overrides the camera's.
tofkern_road_config road_config(const Camera& camera, Layout layout, uint64_t width, uint64_t height, bool binning,
                                unsigned threads, float range = 0.f, bool measured_phase = false, bool vertices = true);

class Road {
 public:
  // Builds the projection, vector field and correction tables for frames of
  // width x height pixels (the camera's image size). With `binning`, I and Q
  // are binned in 2x2 blocks; width and height must then be even. `threads`:
  // 0 for one per core, 1 for the calling thread only. The tables are made
  // for `layout`; a frame of another layout makes them again, keeping the
  // projection.
  // With `measured_phase` the frames keep their phase before the corrections
  // too (the demo compares the two); without `vertices` they keep z alone,
  // a third of the memory (a camera of several frequencies keeps vertices).
  Road(const Camera& camera, uint64_t width, uint64_t height, bool binning, unsigned threads = 0,
       Layout layout = Layout::generic, bool measured_phase = false, bool vertices = true);

  uint64_t width() const { return width_; }
  uint64_t height() const { return height_; }
  uint64_t pixels() const { return width_ * height_; }
  const std::vector<StageTime>& setup_times() const { return setup_times_; }

  // Runs one raw frame (raw_bytes(layout) bytes) into `planes` (the
  // corrected phase, confidence, vertices or z, and the measured phase where
  // the planes hold it), appending the time of the road to `times`. A camera of several
  // frequencies takes one raw frame per frequency, one after another, and
  // gives the unwrapped vertices, the first frequency's confidence and, as
  // phase, 0 where a pixel has a distance and its code where not (-32768: the
  // unwrapping failed or the pixel is flying).
  void run(const uint8_t* raw, Layout layout, FramePlanes& planes, std::vector<StageTime>* times) const;
  // The vertices of a phase plane without any correction (the demo's
  // comparison; the whole frame's vector field is made at the first call).
  void vertices_of(const int16_t* phase, float* vertices) const;
  // Bytes of one frame of `layout`: a raw frame per frequency of the camera.
  uint64_t raw_bytes(Layout layout) const;

  // A frame's planes (the measured phase where the road keeps it).
  FramePlanes make_planes() const;

 private:
  // The road library's object for `layout`, made on first use.
  tofkern::Road& road_for(Layout layout) const;

  Camera camera_;
  uint64_t width_, height_;
  bool binning_;
  unsigned threads_;
  bool measured_phase_;
  bool vertices_;
  mutable std::once_flag vectors_made_;
  mutable Buffer<float> vectors_;  // the float vector field of the whole frame, planes X, Y, Z
  mutable std::unique_ptr<tofkern::Road> road_;
  std::unique_ptr<tofkern::MultiRoad> multi_;  // a camera of several frequencies
  mutable Layout layout_;
  mutable std::vector<StageTime> setup_times_;
};

// Counts of the pixels of a phase plane by what they hold.
struct CodeCounts {
  uint64_t valid = 0, weak = 0, saturated = 0, stream_invalid = 0, sentinel = 0, other = 0;
};
CodeCounts count_codes(const int16_t* phase, uint64_t pixels);

// Depth along the optical axis in millimetres, 0 where the vertex is invalid
// (a negative or zero depth) and 65535 at most.
void depth_millimetres(const float* vertices, uint64_t pixels, uint16_t* depth);

}  // namespace tofkern_cli
