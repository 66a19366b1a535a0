// Temporary bridge, until the core's decode block header exists: the generic
// planar quad decoder's lanes (decode/quads_simd.cpp) on sixteen pixels of
// AVX2 registers; every step is lane-wise, so the bytes are the SSE4.1 ones.
// AVX2 sources of the fused road only.
#pragma once

#include <immintrin.h>

#include "common/encodings.h"

namespace tofkern_road_impl::fused::avx2 {

struct IqLanes {
  __m256i i, q;
};

inline __m256i invalid_sample_lanes(__m256i raw) {
  return _mm256_cmpeq_epi16(_mm256_and_si256(raw, _mm256_set1_epi16(static_cast<short>(0xF000))),
                            _mm256_setzero_si256());
}

inline __m256i sign_extend_12(__m256i raw) { return _mm256_srai_epi16(_mm256_slli_epi16(raw, 4), 4); }

inline IqLanes generic_quads_block(__m256i raw0, __m256i raw1, __m256i raw2, __m256i raw3) {
  const __m256i invalid = _mm256_or_si256(_mm256_or_si256(invalid_sample_lanes(raw0), invalid_sample_lanes(raw1)),
                                          _mm256_or_si256(invalid_sample_lanes(raw2), invalid_sample_lanes(raw3)));
  const __m256i i = _mm256_slli_epi16(_mm256_sub_epi16(sign_extend_12(raw0), sign_extend_12(raw2)), 1);
  const __m256i q = _mm256_slli_epi16(_mm256_sub_epi16(sign_extend_12(raw1), sign_extend_12(raw3)), 1);
  const __m256i saturated = _mm256_set1_epi16(tofkern::kIqSaturated);
  return {_mm256_blendv_epi8(i, saturated, invalid), _mm256_blendv_epi8(q, saturated, invalid)};
}

}  // namespace tofkern_road_impl::fused::avx2
