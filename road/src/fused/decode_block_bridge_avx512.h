// Temporary bridge, until the core's decode block header exists: the generic
// planar quad decoder's lanes (decode/quads_simd.cpp) on thirty-two pixels of
// AVX-512 registers; every step is lane-wise, so the bytes are the SSE4.1
// ones. AVX-512 sources of the fused road only.
#pragma once

#include <immintrin.h>

#include "common/encodings.h"

namespace tofkern_road_impl::fused::avx512 {

struct IqLanes {
  __m512i i, q;
};

// Lanes whose sample has all of bits 12-15 clear.
inline __mmask32 invalid_sample_lanes(__m512i raw) {
  return _mm512_testn_epi16_mask(raw, _mm512_set1_epi16(static_cast<short>(0xF000)));
}

inline __m512i sign_extend_12(__m512i raw) { return _mm512_srai_epi16(_mm512_slli_epi16(raw, 4), 4); }

inline IqLanes generic_quads_block(__m512i raw0, __m512i raw1, __m512i raw2, __m512i raw3) {
  const __mmask32 invalid = invalid_sample_lanes(raw0) | invalid_sample_lanes(raw1) | invalid_sample_lanes(raw2) |
                            invalid_sample_lanes(raw3);
  const __m512i i = _mm512_slli_epi16(_mm512_sub_epi16(sign_extend_12(raw0), sign_extend_12(raw2)), 1);
  const __m512i q = _mm512_slli_epi16(_mm512_sub_epi16(sign_extend_12(raw1), sign_extend_12(raw3)), 1);
  const __m512i saturated = _mm512_set1_epi16(tofkern::kIqSaturated);
  return {_mm512_mask_mov_epi16(i, invalid, saturated), _mm512_mask_mov_epi16(q, invalid, saturated)};
}

}  // namespace tofkern_road_impl::fused::avx512
