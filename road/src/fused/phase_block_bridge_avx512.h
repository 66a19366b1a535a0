// Temporary bridge, until the core's phase block header exists: the AVX-512
// body of I and Q to phase and confidence (phase/iq_to_phase_avx512.cpp) on
// registers only, thirty-two pixels; the reciprocal estimate on each 256-bit
// half, whose bits are the 128-bit estimate's (rcp14's are not). AVX-512
// sources of the fused road only.
#pragma once

#include <immintrin.h>

#include "common/encodings.h"
#include "phase/arctangent_rules.h"

namespace tofkern_road_impl::fused::avx512 {

struct ArctangentLanes {
  __m512 c0, c1, c2, c3, c4;
  explicit ArctangentLanes(const tofkern::phase::ArctangentCoefficients& c)
      : c0(_mm512_set1_ps(c.c0)), c1(_mm512_set1_ps(c.c1)), c2(_mm512_set1_ps(c.c2)), c3(_mm512_set1_ps(c.c3)),
        c4(_mm512_set1_ps(c.c4)) {}
};

inline __m512 estimate_reciprocal(__m512 x) {
  const __m256 low = _mm256_rcp_ps(_mm512_castps512_ps256(x));
  const __m256 high = _mm256_rcp_ps(_mm512_extractf32x8_ps(x, 1));
  return _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
}

inline __m512i octant_angle(__m512i max32, __m512i min32, const ArctangentLanes& c) {
  const __m512 max_f = _mm512_cvtepi32_ps(max32);
  const __m512 min_f = _mm512_cvtepi32_ps(min32);
  const __m512 e = estimate_reciprocal(max_f);
  const __m512 r = _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(_mm512_set1_ps(2.0f), _mm512_mul_ps(e, max_f)), e), min_f);
  const __m512 s = _mm512_mul_ps(r, r);
  __m512 p = _mm512_sub_ps(c.c3, _mm512_mul_ps(s, c.c4));
  p = _mm512_sub_ps(c.c2, _mm512_mul_ps(s, p));
  p = _mm512_sub_ps(c.c1, _mm512_mul_ps(s, p));
  p = _mm512_sub_ps(c.c0, _mm512_mul_ps(s, p));
  p = _mm512_mul_ps(r, p);
  return _mm512_cvttps_epi32(p);
}

struct PhaseLanes {
  __m512i phase, confidence;
};

inline PhaseLanes phase_and_confidence_block(__m512i in_i, __m512i in_q, __m512i threshold32,
                                             const ArctangentLanes& c) {
  using namespace tofkern;
  const __m512i zero = _mm512_setzero_si512();
  const __m512i a = _mm512_abs_epi16(in_i);
  const __m512i b = _mm512_abs_epi16(in_q);
  const __mmask32 sentinel = _mm512_cmpeq_epi16_mask(in_i, _mm512_set1_epi16(kIqSentinel)) |
                             _mm512_cmpeq_epi16_mask(in_q, _mm512_set1_epi16(kIqSentinel));
  const __mmask32 saturated = _mm512_cmpeq_epi16_mask(in_i, _mm512_set1_epi16(kIqSaturated)) |
                              _mm512_cmpeq_epi16_mask(in_q, _mm512_set1_epi16(kIqSaturated));
  const __m512i sum = _mm512_min_epu16(_mm512_adds_epu16(a, b), _mm512_set1_epi16(32767));
  const __m512i confidence = _mm512_maskz_mov_epi16(static_cast<__mmask32>(~(sentinel | saturated)), sum);
  const __mmask32 weak = _mm512_cmpgt_epi16_mask(threshold32, confidence);

  const __m512i max16 = _mm512_max_epu16(a, b);
  const __m512i min16 = _mm512_min_epu16(a, b);
  const __mmask32 b_greater = _mm512_cmpneq_epi16_mask(max16, a);
  const __mmask32 i_negative = _mm512_cmpgt_epi16_mask(zero, in_i);
  const __mmask32 q_positive = _mm512_cmpgt_epi16_mask(in_q, zero);
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  const __m512i t_low = octant_angle(_mm512_unpacklo_epi16(max16, zero), _mm512_unpacklo_epi16(min16, zero), c);
  const __m512i t_high = octant_angle(_mm512_unpackhi_epi16(max16, zero), _mm512_unpackhi_epi16(min16, zero), c);
  const __m512i t = _mm512_packus_epi32(_mm512_and_si512(t_low, low16), _mm512_and_si512(t_high, low16));

  const __m512i u = _mm512_mask_sub_epi16(t, b_greater, _mm512_set1_epi16(8192), t);
  const __m512i v = _mm512_mask_sub_epi16(u, i_negative, _mm512_set1_epi16(16384), u);
  const __m512i w = _mm512_mask_sub_epi16(v, q_positive, _mm512_set1_epi16(-32768), v);
  __m512i phase = _mm512_and_si512(w, _mm512_set1_epi16(kPhaseMask));
  phase = _mm512_mask_mov_epi16(phase, weak, _mm512_set1_epi16(kPhaseWeak));
  phase = _mm512_mask_mov_epi16(phase, saturated, _mm512_set1_epi16(kPhaseSaturated));
  phase = _mm512_mask_mov_epi16(phase, sentinel, _mm512_set1_epi16(kPhaseSentinel));
  return {phase, confidence};
}

}  // namespace tofkern_road_impl::fused::avx512
