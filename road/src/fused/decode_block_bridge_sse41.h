// Temporary bridge, until the core's decode block header exists: the SSE4.1
// arithmetic of the generic planar quad decoder on registers only (eight
// pixels of the four planes in, I and Q out), the lanes of
// decode/quads_simd.cpp step for step. SSE4.1 sources of the fused road only.
#pragma once

#include <smmintrin.h>

#include "common/lanes_simd.h"

namespace tofkern_road_impl::fused::sse41 {

struct IqLanes {
  __m128i i, q;
};

// Lanes whose sample has all of bits 12-15 clear: the pixel is invalid.
inline __m128i invalid_sample_lanes(__m128i raw) {
  return _mm_cmpeq_epi16(_mm_and_si128(raw, _mm_set1_epi16(static_cast<short>(0xF000))), _mm_setzero_si128());
}

inline __m128i sign_extend_12(__m128i raw) { return _mm_srai_epi16(_mm_slli_epi16(raw, 4), 4); }

// I = 2 (s0 - s2), Q = 2 (s1 - s3) of the 12-bit samples; 32767 in both where
// any of the four samples is invalid.
inline IqLanes generic_quads_block(__m128i raw0, __m128i raw1, __m128i raw2, __m128i raw3) {
  const __m128i invalid = _mm_or_si128(_mm_or_si128(invalid_sample_lanes(raw0), invalid_sample_lanes(raw1)),
                                       _mm_or_si128(invalid_sample_lanes(raw2), invalid_sample_lanes(raw3)));
  const __m128i i = _mm_slli_epi16(_mm_sub_epi16(sign_extend_12(raw0), sign_extend_12(raw2)), 1);
  const __m128i q = _mm_slli_epi16(_mm_sub_epi16(sign_extend_12(raw1), sign_extend_12(raw3)), 1);
  const __m128i saturated = tofkern::lanes::iq_saturated_lanes();
  return {_mm_blendv_epi8(i, saturated, invalid), _mm_blendv_epi8(q, saturated, invalid)};
}

}  // namespace tofkern_road_impl::fused::sse41
