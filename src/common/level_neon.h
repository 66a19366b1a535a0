// The Advanced SIMD lane type of the block layer: eight 16-bit pixels a
// register, the names of level_sse41.h with the x86 lane rules of
// lanes_neon.h (wrapping arithmetic, truncation to the most negative int32).
// Two operations take other steps for the same purpose: the reciprocal
// estimate holds about 8 bits where x86's holds 12, so one Newton-Raphson
// step (plain multiplies) follows it, and the fixed-point product is a
// widening multiply and a narrowing shift. Arm has no streaming store whose
// result differs: `stream` is a plain store. Included by *_neon.cpp only.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "common/lanes_neon.h"

namespace tofkern::level {

struct Neon {
  static constexpr uint64_t kPixels = 8;
  static constexpr bool kNarrowest = true;
  using I16 = int16x8_t;
  using Mask = uint16x8_t;
  using I32 = int32x4_t;
  using F32 = float32x4_t;
  using FMask = uint32x4_t;

  static I16 load(const int16_t* p) { return vld1q_s16(p); }
  static I16 load(const uint16_t* p) { return as_s16(vld1q_u16(p)); }
  static void store(int16_t* p, I16 v) { vst1q_s16(p, v); }
  static void stream(int16_t* p, I16 v) { vst1q_s16(p, v); }
  static F32 load(const float* p) { return vld1q_f32(p); }
  static void store(float* p, F32 v) { vst1q_f32(p, v); }
  static void stream(float* p, F32 v) { vst1q_f32(p, v); }

  static I16 splat(int16_t v) { return vdupq_n_s16(v); }
  static I16 zero() { return vdupq_n_s16(0); }
  static I16 add(I16 a, I16 b) { return neon::wrapping_add(a, b); }
  static I16 sub(I16 a, I16 b) { return neon::wrapping_sub(a, b); }
  static I16 bit_and(I16 a, I16 b) { return vandq_s16(a, b); }
  template <int kBits>
  static I16 shift_left(I16 v) {
    return neon::shift_left<kBits>(v);
  }
  template <int kBits>
  static I16 shift_right(I16 v) {
    return vshrq_n_s16(v, kBits);
  }
  static I16 magnitude(I16 v) { return vabsq_s16(v); }
  static I16 reverse(I16 v) {  // within each half, then the halves
    const int16x8_t halves_reversed = vrev64q_s16(v);
    return vextq_s16(halves_reversed, halves_reversed, 4);
  }
  static I16 add_saturating_u16(I16 a, I16 b) { return as_s16(vqaddq_u16(as_u16(a), as_u16(b))); }
  static I16 min_u16(I16 a, I16 b) { return as_s16(vminq_u16(as_u16(a), as_u16(b))); }
  static I16 max_u16(I16 a, I16 b) { return as_s16(vmaxq_u16(as_u16(a), as_u16(b))); }
  static I16 fixed_point_products(I16 factors, I16 values) {
    const int32x4_t low = vmull_s16(vget_low_s16(values), vget_low_s16(factors));
    const int32x4_t high = vmull_high_s16(values, factors);
    return vcombine_s16(vshrn_n_s32(low, 15), vshrn_n_s32(high, 15));
  }

  static Mask equal(I16 a, I16 b) { return vceqq_s16(a, b); }
  static Mask not_equal(I16 a, I16 b) { return vmvnq_u16(vceqq_s16(a, b)); }
  static Mask greater(I16 a, I16 b) { return vcgtq_s16(a, b); }
  static Mask either(Mask a, Mask b) { return vorrq_u16(a, b); }
  static Mask except(Mask a, Mask b) { return vbicq_u16(a, b); }
  static I16 select(Mask m, I16 when_set, I16 otherwise) { return vbslq_s16(m, when_set, otherwise); }
  static I16 clear_where(Mask m, I16 v) { return vbicq_s16(v, vreinterpretq_s16_u16(m)); }

  static I32 spread_low_u16(I16 v) { return vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(as_u16(v)))); }
  static I32 spread_high_u16(I16 v) { return vreinterpretq_s32_u32(vmovl_high_u16(as_u16(v))); }
  static I32 spread_low_i16(I16 v) { return vmovl_s16(vget_low_s16(v)); }
  static I32 spread_high_i16(I16 v) { return vmovl_high_s16(v); }
  static FMask float_mask_spread_low(Mask m) { return vreinterpretq_u32_s32(spread_low_i16(as_s16(m))); }
  static FMask float_mask_spread_high(Mask m) { return vreinterpretq_u32_s32(spread_high_i16(as_s16(m))); }
  static I16 join_low_halves(I32 low, I32 high) { return neon::narrow_low_halves(low, high); }
  static I32 widen_first_half(I16 v) { return vmovl_s16(vget_low_s16(v)); }
  static I32 widen_second_half(I16 v) { return vmovl_high_s16(v); }

  static F32 splat(float v) { return vdupq_n_f32(v); }
  static F32 to_float(I32 v) { return vcvtq_f32_s32(v); }
  static I32 truncate(F32 v) { return neon::truncate_to_int32(v); }
  static F32 mul(F32 a, F32 b) { return vmulq_f32(a, b); }
  static F32 sub(F32 a, F32 b) { return vsubq_f32(a, b); }
  static F32 add(F32 a, F32 b) { return vaddq_f32(a, b); }
  static F32 div(F32 a, F32 b) { return vdivq_f32(a, b); }
  static F32 sqrt(F32 v) { return vsqrtq_f32(v); }
  static FMask greater(F32 a, F32 b) { return vcgtq_f32(a, b); }
  static FMask less(F32 a, F32 b) { return vcltq_f32(a, b); }
  static FMask at_least(F32 a, F32 b) { return vcgeq_f32(a, b); }
  static FMask either(FMask a, FMask b) { return vorrq_u32(a, b); }
  static I32 splat32(int32_t v) { return vdupq_n_s32(v); }
  static I32 bit_and32(I32 a, I32 b) { return vandq_s32(a, b); }
  static I32 select(FMask m, I32 when_set, I32 otherwise) { return vbslq_s32(m, when_set, otherwise); }
  static F32 round_to_nearest(F32 v) { return vrndnq_f32(v); }
  static FMask float_mask_first_half(Mask m) { return vreinterpretq_u32_s32(vmovl_s16(vget_low_s16(as_s16(m)))); }
  static FMask float_mask_second_half(Mask m) { return vreinterpretq_u32_s32(vmovl_high_s16(as_s16(m))); }
  static F32 select(FMask m, F32 when_set, F32 otherwise) { return vbslq_f32(m, when_set, otherwise); }
  static F32 clear_where(FMask m, F32 v) { return vreinterpretq_f32_u32(vbicq_u32(vreinterpretq_u32_f32(v), m)); }
  // Three planes' lanes interleaved, x0 y0 z0 x1 ...: interleaving stores.
  static void store_interleaved(float* out, F32 x, F32 y, F32 z) { vst3q_f32(out, float32x4x3_t{{x, y, z}}); }
  static void stream_interleaved(float* out, F32 x, F32 y, F32 z) { store_interleaved(out, x, y, z); }
  static void store_interleaved(int16_t* out, I16 x, I16 y, I16 z) { vst3q_s16(out, int16x8x3_t{{x, y, z}}); }
  static void stream_interleaved(int16_t* out, I16 x, I16 y, I16 z) { store_interleaved(out, x, y, z); }
  static F32 reciprocal_estimate(F32 x) {
    const float32x4_t e0 = vrecpeq_f32(x);
    return vmulq_f32(e0, vsubq_f32(vdupq_n_f32(2.0f), vmulq_f32(e0, x)));
  }

  // Depth to UV (registration/uv_rows.h): (u, v) pairs by an interleaving
  // store; a comparison of signed 32-bit lanes.
  static void stream_pairs(float* out, F32 u, F32 v) { vst2q_f32(out, float32x4x2_t{{u, v}}); }
  static FMask greater32(I32 a, I32 b) { return vcgtq_s32(a, b); }
  // Parallax correction: 32-bit lanes of the pixels' halves to 16 bits, saturating, in the pixels' order.
  static I16 narrow_halves_saturated(I32 first, I32 second) { return neon::pack_saturate_signed(first, second); }
  // The tarn frame and revision decoders and i8cp (decode/tarn*_block.h, phase/i8cp_block.h).
  struct ThreeByteSamples {
    I16 words, third_bytes;  // bytes 0-1 of each sample, low first; byte 2 zero-extended
  };
  static ThreeByteSamples load_three_byte_samples(const uint8_t* p) {  // eight samples
    const uint8x8x3_t bytes = vld3_u8(p);
    return {as_s16(vorrq_u16(vmovl_u8(bytes.val[0]), vshll_n_u8(bytes.val[1], 8))), as_s16(vmovl_u8(bytes.val[2]))};
  }
  struct ThreeByteFields {
    I16 first, second, third;  // one byte of each of sixteen samples, in the samples' order
  };
  static ThreeByteFields load_three_byte_fields(const uint8_t* p) {
    const uint8x16x3_t bytes = vld3q_u8(p);
    return {vreinterpretq_s16_u8(bytes.val[0]), vreinterpretq_s16_u8(bytes.val[1]), vreinterpretq_s16_u8(bytes.val[2])};
  }
  static I16 interleave_bytes_first_half(I16 low, I16 high) {
    return vreinterpretq_s16_u8(vzip1q_u8(vreinterpretq_u8_s16(low), vreinterpretq_u8_s16(high)));
  }
  static I16 interleave_bytes_second_half(I16 low, I16 high) {
    return vreinterpretq_s16_u8(vzip2q_u8(vreinterpretq_u8_s16(low), vreinterpretq_u8_s16(high)));
  }
  static Mask zero_bytes(I16 v) { return vreinterpretq_u16_u8(vceqzq_u8(vreinterpretq_u8_s16(v))); }
  static Mask widen_byte_mask_first_half(Mask m) {
    return vreinterpretq_u16_s16(vmovl_s8(vget_low_s8(vreinterpretq_s8_u16(m))));
  }
  static Mask widen_byte_mask_second_half(Mask m) {
    return vreinterpretq_u16_s16(vmovl_high_s8(vreinterpretq_s8_u16(m)));
  }
  static Mask has_bit(I16 v, I16 bit) { return vtstq_s16(v, bit); }
  static I16 mul_wrapping(I16 a, I16 b) { return neon::wrapping_mul(a, b); }
  static Mask sum_greater(I16 a, I16 b, I32 limit) {
    const int32x4_t low = vaddl_s16(vget_low_s16(a), vget_low_s16(b));
    const int32x4_t high = vaddl_high_s16(a, b);
    return vcombine_u16(vmovn_u32(vcgtq_s32(low, limit)), vmovn_u32(vcgtq_s32(high, limit)));
  }

 private:
  static uint16x8_t as_u16(int16x8_t v) { return vreinterpretq_u16_s16(v); }
  static int16x8_t as_s16(uint16x8_t v) { return vreinterpretq_s16_u16(v); }
};

}  // namespace tofkern::level
