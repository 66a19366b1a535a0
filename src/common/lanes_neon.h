// Advanced SIMD helpers shared by the aarch64 bodies of the _simd kernels:
// the few x86 lane rules whose results the library specifies, so that an Arm
// body writes the bytes the x86-64 body writes. Included by *_neon.cpp only.
#pragma once

#include <arm_neon.h>

#include <cstdint>

namespace tofkern::neon {

// Wrapping lane arithmetic. GCC's header spells the signed add, subtract,
// multiply and negate as C operators on signed lanes, whose overflow is
// undefined; the unsigned forms wrap and give the same bits. Every body uses
// these wherever a lane may wrap.
inline int16x8_t wrapping_add(int16x8_t a, int16x8_t b) {
  return vreinterpretq_s16_u16(vaddq_u16(vreinterpretq_u16_s16(a), vreinterpretq_u16_s16(b)));
}
inline int16x8_t wrapping_sub(int16x8_t a, int16x8_t b) {
  return vreinterpretq_s16_u16(vsubq_u16(vreinterpretq_u16_s16(a), vreinterpretq_u16_s16(b)));
}
inline int16x8_t wrapping_mul(int16x8_t a, int16x8_t b) {
  return vreinterpretq_s16_u16(vmulq_u16(vreinterpretq_u16_s16(a), vreinterpretq_u16_s16(b)));
}
inline int16x8_t wrapping_negate(int16x8_t a) { return wrapping_sub(vdupq_n_s16(0), a); }
inline int32x4_t wrapping_add(int32x4_t a, int32x4_t b) {
  return vreinterpretq_s32_u32(vaddq_u32(vreinterpretq_u32_s32(a), vreinterpretq_u32_s32(b)));
}
// Left shift of the lanes' bits (negative lanes included), wrapping.
template <int kBits>
inline int16x8_t shift_left(int16x8_t a) {
  return vreinterpretq_s16_u16(vshlq_n_u16(vreinterpretq_u16_s16(a), kBits));
}

// Truncating float to int32 with the x86 rule: NaN and every value outside
// the int32 range give the most negative int32 (vcvtq_s32_f32 saturates and
// gives 0 for NaN).
inline int32x4_t truncate_to_int32(float32x4_t v) {
  const uint32x4_t in_range = vcaltq_f32(v, vdupq_n_f32(2147483648.0f));  // |v| < 2^31, false for NaN
  return vbslq_s32(in_range, vcvtq_s32_f32(v), vdupq_n_s32(INT32_MIN));
}

// Two int32 vectors to one int16 vector with signed saturation (packs).
inline int16x8_t pack_saturate_signed(int32x4_t low, int32x4_t high) {
  return vcombine_s16(vqmovn_s32(low), vqmovn_s32(high));
}

// Two int32 vectors to one uint16 vector, saturated to 0..65535 (packus).
inline uint16x8_t pack_saturate_unsigned(int32x4_t low, int32x4_t high) {
  return vcombine_u16(vqmovun_s32(low), vqmovun_s32(high));
}

// Low 16 bits of every int32 lane.
inline int16x8_t narrow_low_halves(int32x4_t low, int32x4_t high) {
  return vcombine_s16(vmovn_s32(low), vmovn_s32(high));
}

// Lane selection by an all-ones / all-zero mask: `when_set` where the mask is set.
inline int16x8_t select(uint16x8_t mask, int16x8_t when_set, int16x8_t otherwise) {
  return vbslq_s16(mask, when_set, otherwise);
}
inline float32x4_t select(uint32x4_t mask, float32x4_t when_set, float32x4_t otherwise) {
  return vbslq_f32(mask, when_set, otherwise);
}

inline int16x8_t load8(const int16_t* p) { return vld1q_s16(p); }
inline int16x8_t load8(const uint16_t* p) { return vreinterpretq_s16_u16(vld1q_u16(p)); }
// Arm has no streaming store whose result differs: x86 streaming stores are
// plain stores here, with the same bytes.
inline void store8(int16_t* p, int16x8_t v) { vst1q_s16(p, v); }
inline void store8(uint16_t* p, int16x8_t v) { vst1q_u16(p, vreinterpretq_u16_s16(v)); }

inline int16x8_t splat16(int16_t v) { return vdupq_n_s16(v); }

}  // namespace tofkern::neon
