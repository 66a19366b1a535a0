// A band in one pass: raw quad samples decoded to I and Q, turned into phase
// and confidence, corrected and turned into depths, block by block with every
// value in registers; nothing between the raw samples and the corrected phase
// reaches memory but where binning or a cyclic table splits the pass.
// The bytes are those of the decoder and the phase export called one after
// the other: the same blocks (every x86-64 level gives the SSE4.1 bytes, the
// Advanced SIMD ones are the aarch64 exports').
#pragma once

#include <cstdint>

namespace tofkern_road_impl::fused {

// Where a band's first stages write. `phase` is the road's band plane, which
// has room past `count`: it gets the whole last block. The caller's planes
// (NULL when not wanted) get exactly `count` samples, with streaming stores
// when `stream` is set and the plane is 16-byte aligned.
struct DecodePhaseBand {
  const uint8_t* quad_planes[4] = {};  // the band's samples of each plane, uint16, any address
  uint64_t count = 0;
  int16_t threshold = 0;
  int16_t* phase = nullptr;  // NULL: decoding to `i` and `q` only
  // Binned I and Q planes to start from in place of the raw samples, or NULL.
  const int16_t *binned_i = nullptr, *binned_q = nullptr;
  // A phase plane to start from (after a cyclic table), or NULL: only the
  // corrections and the depths run; it may be `phase`.
  const int16_t* phase_in = nullptr;
  int16_t *measured_phase = nullptr, *confidence = nullptr, *i = nullptr, *q = nullptr;  // the caller's, or NULL
  bool stream = false;
  // The corrections that follow the phase in registers, in the road's order
  // (each only where every one before it is fused too): the 4-term cyclic
  // model's coefficients, the phase offset, the band's gradient map. NULL or
  // false: not fused. `phase` holds the phase after them.
  const float* cyclic_model = nullptr;
  bool offset = false;
  int16_t phase_offset = 0;
  const int16_t* gradient_map = nullptr;
  // The parallax record, or NULL; the band's float vector planes at this
  // band's first pixel (X, Y and Z), for the parallax and the vertices, or NULL.
  const float* parallax = nullptr;
  const float *vectors_x = nullptr, *vectors_y = nullptr, *vectors_z = nullptr;
  // Outputs of the corrected phase in the same pass (no correction after
  // these), into the caller's planes, exactly `count` pixels: the depths and
  // their scales (the Z planes of the band's vector fields), or NULL.
  const float* depth_float_scale = nullptr;
  float* depth_float = nullptr;
  const int16_t* depth_int16_scale = nullptr;
  int16_t* depth_int16 = nullptr;
  // The vertices of the corrected phase into the caller's planes, exactly
  // `count` pixels each, or NULL: float ones from the vector planes above,
  // interleaved (x, y, z of each pixel) or as three planes; int16 ones from
  // the band's int16 vector planes, likewise.
  float* vertices_float = nullptr;
  float* planar_float[3] = {};
  const int16_t *vectors16_x = nullptr, *vectors16_y = nullptr, *vectors16_z = nullptr;
  int16_t* vertices_int16 = nullptr;
  int16_t* planar_int16[3] = {};
};

// The generic layout (12-bit samples with the valid bits above them), one
// body per x86-64 level; a wide body leaves the band's last pixels short of
// its step to the next narrower one.
void generic_quads_to_phase_sse41(const DecodePhaseBand& band);
void generic_quads_to_phase_avx2(const DecodePhaseBand& band);
void generic_quads_to_phase_avx512(const DecodePhaseBand& band);
// Advanced SIMD, on aarch64.
void generic_quads_to_phase_neon(const DecodePhaseBand& band);

}  // namespace tofkern_road_impl::fused
