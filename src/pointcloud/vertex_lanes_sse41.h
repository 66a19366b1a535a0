// Lane arithmetic of the simd depth and vertex kernels, eight pixels a block.
// Included by SSE4.1 sources only.
#pragma once

#include <smmintrin.h>

#include <cstdint>

#include "common/lanes_sse41.h"

namespace tofkern::pointcloud::vertex_lanes {

// Lanes holding -32767, -32766 or -32765.
inline __m128i depth_code_mask(__m128i phases) {
  const __m128i weak = _mm_cmpeq_epi16(phases, lanes::phase_weak_lanes());
  const __m128i saturated = _mm_cmpeq_epi16(phases, lanes::phase_saturated_lanes());
  const __m128i invalid = _mm_cmpeq_epi16(phases, lanes::phase_invalid_lanes());
  return _mm_or_si128(_mm_or_si128(weak, saturated), invalid);
}

// Bits 15..30 of the 32-bit products: the high half shifted left by one plus
// bit 15 of the low half, exactly the scalar arithmetic shift kept to 16 bits.
inline __m128i fixed_point_products(__m128i factors, __m128i phases) {
  const __m128i high = _mm_mulhi_epi16(phases, factors);
  const __m128i low = _mm_mullo_epi16(phases, factors);
  return _mm_add_epi16(_mm_slli_epi16(high, 1), _mm_srli_epi16(low, 15));
}

// Eight int16 coordinates of each plane; X and Y cleared where coded, Z the
// depth code (phase - 768) there.
struct Int16Lanes {
  __m128i x, y, z;
};
inline Int16Lanes int16_vertex_lanes(__m128i phases, __m128i fx, __m128i fy, __m128i fz) {
  const __m128i coded = depth_code_mask(phases);
  const __m128i z_code = _mm_add_epi16(phases, _mm_set1_epi16(-768));
  return {_mm_andnot_si128(coded, fixed_point_products(fx, phases)),
          _mm_andnot_si128(coded, fixed_point_products(fy, phases)),
          _mm_blendv_epi8(fixed_point_products(fz, phases), z_code, coded)};
}

// Four float coordinates of each plane for four phases sign-extended to 32
// bits and their widened code mask.
struct FloatLanes {
  __m128 x, y, z;
};
inline FloatLanes float_vertex_lanes(__m128i phases32, __m128i coded32, const float* fx, const float* fy,
                                     const float* fz) {
  const __m128 p = _mm_cvtepi32_ps(phases32);
  const __m128 coded = _mm_castsi128_ps(coded32);
  const __m128 z_code = _mm_sub_ps(_mm_set1_ps(-32768.0f), p);
  return {_mm_andnot_ps(coded, _mm_mul_ps(p, _mm_loadu_ps(fx))), _mm_andnot_ps(coded, _mm_mul_ps(p, _mm_loadu_ps(fy))),
          _mm_blendv_ps(_mm_mul_ps(p, _mm_loadu_ps(fz)), z_code, coded)};
}

// The low and high four phases of a block, and their code masks, widened.
struct WidenedBlock {
  __m128i low_phases, high_phases, low_coded, high_coded;
};
inline WidenedBlock widen(__m128i phases) {
  const __m128i coded = depth_code_mask(phases);
  return {_mm_cvtepi16_epi32(phases), _mm_cvtepi16_epi32(_mm_srli_si128(phases, 8)), _mm_cvtepi16_epi32(coded),
          _mm_cvtepi16_epi32(_mm_srli_si128(coded, 8))};
}

using lanes::load8;

}  // namespace tofkern::pointcloud::vertex_lanes
