// Lane arithmetic of the Advanced SIMD depth and vertex kernels, eight pixels
// a block, with the results of the x86 lanes. Included by *_neon.cpp only.
#pragma once

#include "common/lanes_neon.h"

namespace tofkern::pointcloud::lanes {

using namespace neon;

// Lanes holding -32767, -32766 or -32765: phase + 32767 as unsigned <= 2.
inline uint16x8_t depth_code_mask(int16x8_t phases) {
  return vcleq_u16(vreinterpretq_u16_s16(wrapping_add(phases, splat16(32767))), vdupq_n_u16(2));
}

// Bits 15..30 of the 32-bit products, exactly the scalar arithmetic shift
// kept to 16 bits.
inline int16x8_t fixed_point_products(int16x8_t factors, int16x8_t phases) {
  const int32x4_t low = vmull_s16(vget_low_s16(phases), vget_low_s16(factors));
  const int32x4_t high = vmull_high_s16(phases, factors);
  return vcombine_s16(vshrn_n_s32(low, 15), vshrn_n_s32(high, 15));
}

// Eight int16 coordinates of each plane; X and Y cleared where coded, Z the
// depth code (phase - 768) there.
struct Int16Lanes {
  int16x8_t x, y, z;
};
inline Int16Lanes int16_vertex_lanes(int16x8_t phases, int16x8_t fx, int16x8_t fy, int16x8_t fz) {
  const uint16x8_t coded = depth_code_mask(phases);
  const int16x8_t coded_s = vreinterpretq_s16_u16(coded);
  const int16x8_t z_code = wrapping_add(phases, splat16(-768));
  return {vbicq_s16(fixed_point_products(fx, phases), coded_s), vbicq_s16(fixed_point_products(fy, phases), coded_s),
          select(coded, z_code, fixed_point_products(fz, phases))};
}

// Four float coordinates of each plane for four phases widened to 32 bits and
// their widened code mask.
struct FloatLanes {
  float32x4_t x, y, z;
};
inline FloatLanes float_vertex_lanes(int32x4_t phases32, uint32x4_t coded32, const float* fx, const float* fy,
                                     const float* fz) {
  const float32x4_t p = vcvtq_f32_s32(phases32);
  const float32x4_t z_code = vsubq_f32(vdupq_n_f32(-32768.0f), p);
  const auto clear = [coded32](float32x4_t v) {
    return vreinterpretq_f32_u32(vbicq_u32(vreinterpretq_u32_f32(v), coded32));
  };
  return {clear(vmulq_f32(p, vld1q_f32(fx))), clear(vmulq_f32(p, vld1q_f32(fy))),
          select(coded32, z_code, vmulq_f32(p, vld1q_f32(fz)))};
}

// The low and high four phases of a block, and their code masks, widened.
struct WidenedBlock {
  int32x4_t low_phases, high_phases;
  uint32x4_t low_coded, high_coded;
};
inline WidenedBlock widen(int16x8_t phases) {
  const uint16x8_t coded = depth_code_mask(phases);
  const int16x8_t coded_s = vreinterpretq_s16_u16(coded);
  return {vmovl_s16(vget_low_s16(phases)), vmovl_high_s16(phases),
          vreinterpretq_u32_s32(vmovl_s16(vget_low_s16(coded_s))), vreinterpretq_u32_s32(vmovl_high_s16(coded_s))};
}

}  // namespace tofkern::pointcloud::lanes
