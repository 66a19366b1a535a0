// Advanced SIMD phase to depth: eight pixels a block, no tail, both the code
// and the scaled value computed for every lane and selected by the code mask.
#include "common/blocks.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/vertex_lanes_neon.h"

namespace tofkern::pointcloud {
namespace {

using namespace lanes;

// Four phases as floats, scaled or replaced by -32768 - phase.
inline float32x4_t depth_of_four(int32x4_t phases32, uint32x4_t code_mask32, const float* scale) {
  const float32x4_t phase_f = vcvtq_f32_s32(phases32);
  const float32x4_t coded = vsubq_f32(vdupq_n_f32(-32768.0f), phase_f);
  const float32x4_t scaled = vmulq_f32(phase_f, vld1q_f32(scale));
  return select(code_mask32, coded, scaled);
}

}  // namespace

void phase_to_depth_float_simd(const int16_t* phase, const float* scale, float* depth, uint64_t count) {
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const WidenedBlock w = widen(load8(phase + k));
    // `depth` may be `scale`: both halves are read before they are written.
    const float32x4_t low = depth_of_four(w.low_phases, w.low_coded, scale + k);
    const float32x4_t high = depth_of_four(w.high_phases, w.high_coded, scale + k + 4);
    vst1q_f32(depth + k, low);
    vst1q_f32(depth + k + 4, high);
  }
}

void phase_to_depth_int16_simd(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count) {
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const int16x8_t phases = load8(phase + k);
    const int16x8_t scaled = fixed_point_products(load8(scale + k), phases);
    const int16x8_t coded = wrapping_add(phases, splat16(-768));
    store8(depth + k, select(depth_code_mask(phases), coded, scaled));
  }
}

}  // namespace tofkern::pointcloud
