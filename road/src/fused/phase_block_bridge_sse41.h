// Temporary bridge, until the core's phase block header exists: the SSE4.1
// arithmetic of I and Q to phase and confidence on registers only (eight
// pixels of I and Q in, phase and confidence out), the lanes of
// phase/iq_to_phase_simd.cpp step for step, so the bytes are that body's.
// SSE4.1 sources of the fused road only.
#pragma once

#include <smmintrin.h>

#include <cstdint>

#include "common/lanes_simd.h"
#include "phase/arctangent_rules.h"

namespace tofkern_road_impl::fused::sse41 {

struct ArctangentLanes {
  __m128 c0, c1, c2, c3, c4;
  explicit ArctangentLanes(const tofkern::phase::ArctangentCoefficients& c)
      : c0(_mm_set1_ps(c.c0)), c1(_mm_set1_ps(c.c1)), c2(_mm_set1_ps(c.c2)), c3(_mm_set1_ps(c.c3)),
        c4(_mm_set1_ps(c.c4)) {}
};

// Octant angle of four lanes of magnitudes widened to 32 bits: the ratio
// min/max from the reciprocal estimate and one Newton-Raphson step. max = 0
// makes the ratio NaN, which truncates to 0x80000000 (low half 0).
inline __m128i octant_angle(__m128i max32, __m128i min32, const ArctangentLanes& c) {
  const __m128 max_f = _mm_cvtepi32_ps(max32);
  const __m128 min_f = _mm_cvtepi32_ps(min32);
  const __m128 e = _mm_rcp_ps(max_f);
  const __m128 r = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(e, max_f)), e), min_f);
  const __m128 s = _mm_mul_ps(r, r);
  __m128 p = _mm_sub_ps(c.c3, _mm_mul_ps(s, c.c4));
  p = _mm_sub_ps(c.c2, _mm_mul_ps(s, p));
  p = _mm_sub_ps(c.c1, _mm_mul_ps(s, p));
  p = _mm_sub_ps(c.c0, _mm_mul_ps(s, p));
  p = _mm_mul_ps(r, p);
  return _mm_cvttps_epi32(p);
}

struct PhaseLanes {
  __m128i phase, confidence;
};

inline PhaseLanes phase_and_confidence_block(__m128i in_i, __m128i in_q, __m128i threshold8,
                                             const ArctangentLanes& c) {
  namespace lanes = tofkern::lanes;
  const __m128i zero = _mm_setzero_si128();
  // Magnitudes as unsigned 16-bit lanes: |-32768| is 0x8000 = 32768.
  const __m128i a = _mm_abs_epi16(in_i);
  const __m128i b = _mm_abs_epi16(in_q);
  const __m128i sentinel = _mm_or_si128(_mm_cmpeq_epi16(in_i, lanes::iq_sentinel_lanes()),
                                        _mm_cmpeq_epi16(in_q, lanes::iq_sentinel_lanes()));
  const __m128i saturated = _mm_or_si128(_mm_cmpeq_epi16(in_i, lanes::iq_saturated_lanes()),
                                         _mm_cmpeq_epi16(in_q, lanes::iq_saturated_lanes()));
  // a + b <= 65536 saturates at 65535 and is then clamped to 32767.
  __m128i confidence = _mm_min_epu16(_mm_adds_epu16(a, b), _mm_set1_epi16(INT16_MAX));
  confidence = _mm_andnot_si128(_mm_or_si128(sentinel, saturated), confidence);
  const __m128i weak = _mm_cmpgt_epi16(threshold8, confidence);

  const __m128i max16 = _mm_max_epu16(a, b);
  const __m128i min16 = _mm_min_epu16(a, b);
  const __m128i b_greater = _mm_xor_si128(_mm_cmpeq_epi16(max16, a), _mm_set1_epi16(-1));
  const __m128i i_negative = _mm_cmpgt_epi16(zero, in_i);
  const __m128i q_positive = _mm_cmpgt_epi16(in_q, zero);
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  const __m128i t_low = octant_angle(_mm_cvtepu16_epi32(max16), _mm_cvtepu16_epi32(min16), c);
  const __m128i t_high = octant_angle(_mm_unpackhi_epi16(max16, zero), _mm_unpackhi_epi16(min16, zero), c);
  const __m128i t = _mm_packus_epi32(_mm_and_si128(t_low, low16), _mm_and_si128(t_high, low16));

  const __m128i u = _mm_blendv_epi8(t, _mm_sub_epi16(_mm_set1_epi16(8192), t), b_greater);
  const __m128i v = _mm_blendv_epi8(u, _mm_sub_epi16(_mm_set1_epi16(16384), u), i_negative);
  const __m128i w = _mm_blendv_epi8(v, _mm_sub_epi16(_mm_set1_epi16(-32768), v), q_positive);
  __m128i phase = _mm_and_si128(w, lanes::phase_mask_lanes());
  // Codes in this order, the last one winning.
  phase = _mm_blendv_epi8(phase, lanes::phase_weak_lanes(), weak);
  phase = _mm_blendv_epi8(phase, lanes::phase_saturated_lanes(), saturated);
  phase = _mm_blendv_epi8(phase, lanes::phase_sentinel_lanes(), sentinel);
  return {phase, confidence};
}

}  // namespace tofkern_road_impl::fused::sse41
