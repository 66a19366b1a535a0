// Advanced SIMD depth to UV: four pixels a lane group, the single-precision
// operations of the x86 body (an exact division, no reciprocal estimate), u
// and v interleaved by the store. Float depth runs in blocks of 4 pixels,
// int16 depth in blocks of 8; the bytes are the x86 ones.
#include <cfloat>

#include "common/blocks.h"
#include "common/lanes_neon.h"
#include "common/level_neon.h"
#include "registration/registration.h"
#include "registration/uv_block.h"

namespace tofkern::registration {
namespace {

using namespace neon;

using L = level::Neon;

inline void project4(const UvTarget<L>& t, float32x4_t d, const float* directions, uint64_t count, uint64_t k,
                     uint32x4_t depth_invalid, float* pair) {
  const float32x4_t dx = vld1q_f32(directions + k);
  const float32x4_t dy = vld1q_f32(directions + count + k);
  const float32x4_t dz = vld1q_f32(directions + 2 * count + k);
  const UvLanes<L> uv = uv_project<L>(t, d, dx, dy, dz, depth_invalid);
  vst2q_f32(pair, float32x4x2_t{{uv.u, uv.v}});
}

}  // namespace

void depth_float_to_uv_float_simd(const float* depth, const float* directions, float* uv,
                                  const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                  uint64_t width, uint64_t height) {
  const uint64_t count = width * height;  // only the pixel count matters
  const UvTarget<L> t = uv_target<L>(extrinsics, intrinsics);
  const uint64_t blocks = whole_blocks(count, 4);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 4;
    const float32x4_t d = vld1q_f32(depth + k);
    project4(t, d, directions, count, k, vcltzq_f32(d), uv + 2 * k);
  }
}

void depth_int16_to_uv_float_simd(const int16_t* depth, const float* directions, float* uv,
                                  const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                  uint64_t width, uint64_t height) {
  const uint64_t count = width * height;  // only the pixel count matters
  const UvTarget<L> t = uv_target<L>(extrinsics, intrinsics);
  const float32x4_t millis = vdupq_n_f32(0.001f);
  const uint32x4_t limit = vdupq_n_u32(32000);
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const int16x8_t samples = vld1q_s16(depth + k);
    const uint16x8_t unsigned_samples = vreinterpretq_u16_s16(samples);
    // Values as signed, validity as unsigned: above 32000 is a code or negative.
    const float32x4_t d_low = vmulq_f32(vcvtq_f32_s32(vmovl_s16(vget_low_s16(samples))), millis);
    const float32x4_t d_high = vmulq_f32(vcvtq_f32_s32(vmovl_high_s16(samples)), millis);
    const uint32x4_t bad_low = vcgtq_u32(vmovl_u16(vget_low_u16(unsigned_samples)), limit);
    const uint32x4_t bad_high = vcgtq_u32(vmovl_high_u16(unsigned_samples), limit);
    project4(t, d_low, directions, count, k, bad_low, uv + 2 * k);
    project4(t, d_high, directions, count, k + 4, bad_high, uv + 2 * k + 8);
  }
}

}  // namespace tofkern::registration
