// The road of one frame as a host writes it without the road library: the
// exports called one after another over whole planes, each plane padded and
// aligned for the simd stages. The reference of every road test, and the
// stage-by-stage side of the banding benchmark.
#pragma once

#include <cstdint>

#include "planes.h"
#include "tofkern_road.h"

namespace tofkern_road_test {

using tofkern_test::Plane;

class WholePlanes {
 public:
  // The tables of `config` (already accepted by tofkern_road_create), built
  // whole-frame; `projection` given skips the estimate.
  explicit WholePlanes(const tofkern_road_config& config, const float* projection = nullptr);
  // One raw frame of frame_bytes() bytes through every configured stage:
  // load() copies it into the padded planes, run_loaded() runs the stages.
  void run(const uint8_t* frame) {
    load(frame);
    run_loaded();
  }
  void load(const uint8_t* frame);
  void run_loaded();
  uint64_t frame_bytes() const;

  const tofkern_road_config config;
  const uint64_t n;
  Plane<float> projection, vectors_float, directions;
  Plane<int16_t> vectors_int16, cyclic_table, gradient_map;
  float parallax[TOFKERN_PARALLAX_DATA_FLOATS] = {};

  Plane<uint8_t> raw;            // the frame, padded
  Plane<uint8_t> quad_plane[4];  // its planes apart, for the plane-pointer decoders
  Plane<int16_t> i, q, measured_phase, confidence, ping, pong, phase, depth_int16, vertices_int16, planar_int16;
  Plane<float> depth_float, vertices_float, planar_float, uv;
};

}  // namespace tofkern_road_test
