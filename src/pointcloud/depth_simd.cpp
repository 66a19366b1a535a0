// SSE4.1 phase to depth: eight pixels a block, no tail, both the code and the
// scaled value computed for every lane and selected by the code mask.
#include <smmintrin.h>

#include "frame/blocks.h"
#include "pointcloud/pointcloud.h"

namespace tofkern::pointcloud {
namespace {

// Lanes holding -32767, -32766 or -32765.
inline __m128i depth_code_mask(__m128i phases) {
  const __m128i weak = _mm_cmpeq_epi16(phases, _mm_set1_epi16(-32767));
  const __m128i saturated = _mm_cmpeq_epi16(phases, _mm_set1_epi16(-32766));
  const __m128i invalid = _mm_cmpeq_epi16(phases, _mm_set1_epi16(-32765));
  return _mm_or_si128(_mm_or_si128(weak, saturated), invalid);
}

// Four phases as floats, scaled or replaced by -32768 - phase.
inline __m128 depth_of_four(__m128i phases32, __m128i code_mask32, const float* scale) {
  const __m128 phase_f = _mm_cvtepi32_ps(phases32);
  const __m128 coded = _mm_sub_ps(_mm_set1_ps(-32768.0f), phase_f);
  const __m128 scaled = _mm_mul_ps(phase_f, _mm_loadu_ps(scale));
  return _mm_blendv_ps(scaled, coded, _mm_castsi128_ps(code_mask32));
}

}  // namespace

void phase_to_depth_float_simd(const int16_t* phase, const float* scale, float* depth, uint64_t count) {
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const __m128i phases = _mm_loadu_si128(reinterpret_cast<const __m128i*>(phase + k));
    const __m128i mask = depth_code_mask(phases);
    const __m128 low = depth_of_four(_mm_cvtepi16_epi32(phases), _mm_cvtepi16_epi32(mask), scale + k);
    const __m128 high = depth_of_four(_mm_cvtepi16_epi32(_mm_srli_si128(phases, 8)),
                                      _mm_cvtepi16_epi32(_mm_srli_si128(mask, 8)), scale + k + 4);
    _mm_stream_ps(depth + k, low);
    _mm_stream_ps(depth + k + 4, high);
  }
}

void phase_to_depth_int16_simd(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count) {
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const __m128i phases = _mm_loadu_si128(reinterpret_cast<const __m128i*>(phase + k));
    const __m128i scales = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + k));
    // Bits 15..30 of the 32-bit product: high half << 1 plus low half's bit 15,
    // exactly the arithmetic shift by 15 kept to 16 bits.
    const __m128i high = _mm_mulhi_epi16(phases, scales);
    const __m128i low = _mm_mullo_epi16(phases, scales);
    const __m128i scaled = _mm_add_epi16(_mm_slli_epi16(high, 1), _mm_srli_epi16(low, 15));
    const __m128i coded = _mm_add_epi16(phases, _mm_set1_epi16(-768));
    const __m128i result = _mm_blendv_epi8(scaled, coded, depth_code_mask(phases));
    _mm_stream_si128(reinterpret_cast<__m128i*>(depth + k), result);
  }
}

}  // namespace tofkern::pointcloud
