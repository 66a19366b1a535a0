// The 256-bit forms of the lane arithmetic of vertex_lanes_sse41.h, sixteen
// 16-bit or eight 32-bit lanes. Included by *_avx2.cpp sources only.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "common/lanes_avx2.h"

namespace tofkern::pointcloud::vertex_lanes_avx2 {

// Lanes holding -32767, -32766 or -32765.
inline __m256i depth_code_mask(__m256i phases) {
  const __m256i weak = _mm256_cmpeq_epi16(phases, x86::phase_weak_lanes_256());
  const __m256i saturated = _mm256_cmpeq_epi16(phases, x86::phase_saturated_lanes_256());
  const __m256i invalid = _mm256_cmpeq_epi16(phases, x86::phase_invalid_lanes_256());
  return _mm256_or_si256(_mm256_or_si256(weak, saturated), invalid);
}

// Bits 15..30 of the 32-bit products.
inline __m256i fixed_point_products(__m256i factors, __m256i phases) {
  const __m256i high = _mm256_mulhi_epi16(phases, factors);
  const __m256i low = _mm256_mullo_epi16(phases, factors);
  return _mm256_add_epi16(_mm256_slli_epi16(high, 1), _mm256_srli_epi16(low, 15));
}

struct Int16Lanes {
  __m256i x, y, z;
};
inline Int16Lanes int16_vertex_lanes(__m256i phases, __m256i fx, __m256i fy, __m256i fz) {
  const __m256i coded = depth_code_mask(phases);
  const __m256i z_code = _mm256_add_epi16(phases, _mm256_set1_epi16(-768));
  return {_mm256_andnot_si256(coded, fixed_point_products(fx, phases)),
          _mm256_andnot_si256(coded, fixed_point_products(fy, phases)),
          _mm256_blendv_epi8(fixed_point_products(fz, phases), z_code, coded)};
}

// Eight float coordinates of each plane for eight phases (a 128-bit block).
struct FloatLanes {
  __m256 x, y, z;
};
inline FloatLanes float_vertex_lanes(__m128i phases, const float* fx, const float* fy, const float* fz) {
  const __m128i coded16 = _mm256_castsi256_si128(depth_code_mask(_mm256_castsi128_si256(phases)));
  const __m256 p = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(phases));
  const __m256 coded = _mm256_castsi256_ps(_mm256_cvtepi16_epi32(coded16));
  const __m256 z_code = _mm256_sub_ps(_mm256_set1_ps(-32768.0f), p);
  return {_mm256_andnot_ps(coded, _mm256_mul_ps(p, _mm256_loadu_ps(fx))),
          _mm256_andnot_ps(coded, _mm256_mul_ps(p, _mm256_loadu_ps(fy))),
          _mm256_blendv_ps(_mm256_mul_ps(p, _mm256_loadu_ps(fz)), z_code, coded)};
}

}  // namespace tofkern::pointcloud::vertex_lanes_avx2
