// Temporary bridge, until the core's phase block header exists: the AVX2
// body of I and Q to phase and confidence (phase/iq_to_phase_avx2.cpp) on
// registers only, sixteen pixels; its bytes are the SSE4.1 body's. AVX2
// sources of the fused road only.
#pragma once

#include <immintrin.h>

#include "common/encodings.h"
#include "phase/arctangent_rules.h"

namespace tofkern_road_impl::fused::avx2 {

struct ArctangentLanes {
  __m256 c0, c1, c2, c3, c4;
  explicit ArctangentLanes(const tofkern::phase::ArctangentCoefficients& c)
      : c0(_mm256_set1_ps(c.c0)), c1(_mm256_set1_ps(c.c1)), c2(_mm256_set1_ps(c.c2)), c3(_mm256_set1_ps(c.c3)),
        c4(_mm256_set1_ps(c.c4)) {}
};

// _mm256_rcp_ps gives the bits of _mm_rcp_ps on each half.
inline __m256i octant_angle(__m256i max32, __m256i min32, const ArctangentLanes& c) {
  const __m256 max_f = _mm256_cvtepi32_ps(max32);
  const __m256 min_f = _mm256_cvtepi32_ps(min32);
  const __m256 e = _mm256_rcp_ps(max_f);
  const __m256 r = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(2.0f), _mm256_mul_ps(e, max_f)), e), min_f);
  const __m256 s = _mm256_mul_ps(r, r);
  __m256 p = _mm256_sub_ps(c.c3, _mm256_mul_ps(s, c.c4));
  p = _mm256_sub_ps(c.c2, _mm256_mul_ps(s, p));
  p = _mm256_sub_ps(c.c1, _mm256_mul_ps(s, p));
  p = _mm256_sub_ps(c.c0, _mm256_mul_ps(s, p));
  p = _mm256_mul_ps(r, p);
  return _mm256_cvttps_epi32(p);
}

struct PhaseLanes {
  __m256i phase, confidence;
};

inline PhaseLanes phase_and_confidence_block(__m256i in_i, __m256i in_q, __m256i threshold16,
                                             const ArctangentLanes& c) {
  using namespace tofkern;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i a = _mm256_abs_epi16(in_i);
  const __m256i b = _mm256_abs_epi16(in_q);
  const __m256i sentinel = _mm256_or_si256(_mm256_cmpeq_epi16(in_i, _mm256_set1_epi16(kIqSentinel)),
                                           _mm256_cmpeq_epi16(in_q, _mm256_set1_epi16(kIqSentinel)));
  const __m256i saturated = _mm256_or_si256(_mm256_cmpeq_epi16(in_i, _mm256_set1_epi16(kIqSaturated)),
                                            _mm256_cmpeq_epi16(in_q, _mm256_set1_epi16(kIqSaturated)));
  __m256i confidence = _mm256_min_epu16(_mm256_adds_epu16(a, b), _mm256_set1_epi16(32767));
  confidence = _mm256_andnot_si256(_mm256_or_si256(sentinel, saturated), confidence);
  const __m256i weak = _mm256_cmpgt_epi16(threshold16, confidence);

  const __m256i max16 = _mm256_max_epu16(a, b);
  const __m256i min16 = _mm256_min_epu16(a, b);
  const __m256i b_greater = _mm256_xor_si256(_mm256_cmpeq_epi16(max16, a), _mm256_set1_epi16(-1));
  const __m256i i_negative = _mm256_cmpgt_epi16(zero, in_i);
  const __m256i q_positive = _mm256_cmpgt_epi16(in_q, zero);
  // Widened within each 128-bit half and packed back the same way: no pixel moves.
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i t_low = octant_angle(_mm256_unpacklo_epi16(max16, zero), _mm256_unpacklo_epi16(min16, zero), c);
  const __m256i t_high = octant_angle(_mm256_unpackhi_epi16(max16, zero), _mm256_unpackhi_epi16(min16, zero), c);
  const __m256i t = _mm256_packus_epi32(_mm256_and_si256(t_low, low16), _mm256_and_si256(t_high, low16));

  const __m256i u = _mm256_blendv_epi8(t, _mm256_sub_epi16(_mm256_set1_epi16(8192), t), b_greater);
  const __m256i v = _mm256_blendv_epi8(u, _mm256_sub_epi16(_mm256_set1_epi16(16384), u), i_negative);
  const __m256i w = _mm256_blendv_epi8(v, _mm256_sub_epi16(_mm256_set1_epi16(-32768), v), q_positive);
  __m256i phase = _mm256_and_si256(w, _mm256_set1_epi16(kPhaseMask));
  phase = _mm256_blendv_epi8(phase, _mm256_set1_epi16(kPhaseWeak), weak);
  phase = _mm256_blendv_epi8(phase, _mm256_set1_epi16(kPhaseSaturated), saturated);
  phase = _mm256_blendv_epi8(phase, _mm256_set1_epi16(kPhaseSentinel), sentinel);
  return {phase, confidence};
}

}  // namespace tofkern_road_impl::fused::avx2
