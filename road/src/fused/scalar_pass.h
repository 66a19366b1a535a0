// The scalar road of a band in one pass: from the band's I and Q (decoded and
// binned before, since binning reads the rows around a pixel), pixel by
// pixel through the core's scalar rules: phase and confidence, the cyclic
// model or table, the phase offset, the gradient, the parallax, then the
// depths and vertices, each value held in a register until its output. The
// bytes are those of the scalar exports called one after the other, which
// are loops over the same rules.
#pragma once

#include <cstdint>

namespace tofkern_road_impl::fused {

// Every output plane is exactly `count` pixels at the band's first pixel, or
// NULL when not wanted.
struct ScalarBand {
  const int16_t *i = nullptr, *q = nullptr;
  uint64_t count = 0;
  int16_t threshold = 0;
  int16_t *measured_phase = nullptr, *confidence = nullptr;
  // The corrections, in the road's order; NULL or false: none.
  const float* cyclic_model = nullptr;
  const int16_t* cyclic_table = nullptr;
  bool offset = false;
  int16_t phase_offset = 0;
  const int16_t* gradient_map = nullptr;
  const float* parallax = nullptr;
  // The band's vector planes (X, Y and Z `count` apart), float and int16.
  const float* vectors = nullptr;
  const int16_t* vectors16 = nullptr;
  int16_t* phase = nullptr;
  float* depth_float = nullptr;
  int16_t* depth_int16 = nullptr;
  float* vertices_float = nullptr;
  int16_t* vertices_int16 = nullptr;
  float* planar_float[3] = {};
  int16_t* planar_int16[3] = {};
};

void scalar_pass(const ScalarBand& band);

}  // namespace tofkern_road_impl::fused
