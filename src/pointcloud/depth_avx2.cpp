// AVX2 phase to depth: the SSE4.1 lane arithmetic on sixteen pixels a step.
#include <immintrin.h>

#include "common/lanes_avx2.h"
#include "common/wide_steps.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloud_levels.h"
#include "pointcloud/vertex_lanes_avx2.h"

namespace tofkern::pointcloud {
namespace {

using namespace vertex_lanes_avx2;

// Eight phases as floats, scaled or replaced by -32768 - phase.
inline __m256 depth_of_eight(__m128i phases, const float* scale) {
  // The compare works on 256-bit registers; the upper half is undefined after the widening cast,
  // so only the low half of the mask is kept.
  const __m128i code16 = _mm256_castsi256_si128(depth_code_mask(_mm256_castsi128_si256(phases)));
  const __m256 phase_f = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(phases));
  // The codes -32767, -32766 and -32765 come out as -1, -2 and -3.
  const __m256 coded = _mm256_sub_ps(_mm256_set1_ps(-32768.0f), phase_f);
  const __m256 scaled = _mm256_mul_ps(phase_f, _mm256_loadu_ps(scale));
  // Sign extension stretches a 16-bit mask of ones to 32 bits, and blendv takes the coded value
  // where the top bit is set.
  return _mm256_blendv_ps(scaled, coded, _mm256_castsi256_ps(_mm256_cvtepi16_epi32(code16)));
}

}  // namespace

void phase_to_depth_float_avx2(const int16_t* phase, const float* scale, float* depth, uint64_t count) {
  x86::for_wide_steps<16>(
      count, depth, sizeof(float),
      [&](uint64_t first, uint64_t n) { phase_to_depth_float_sse41(phase + first, scale + first, depth + first, n); },
      [&](uint64_t k) {
        const __m256i phases = x86::load256(phase + k);
        // If `depth` is `scale`, this overwrites just the eight factors already read, so the next
        // line still finds its own unchanged.
        x86::stream_or_store(depth + k, depth_of_eight(_mm256_castsi256_si128(phases), scale + k));
        x86::stream_or_store(depth + k + 8, depth_of_eight(_mm256_extracti128_si256(phases, 1), scale + k + 8));
      });
}

void phase_to_depth_int16_avx2(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count) {
  x86::for_wide_steps<16>(
      count, depth, sizeof(int16_t),
      [&](uint64_t first, uint64_t n) { phase_to_depth_int16_sse41(phase + first, scale + first, depth + first, n); },
      [&](uint64_t k) {
        const __m256i phases = x86::load256(phase + k);
        const __m256i scaled = fixed_point_products(x86::load256(scale + k), phases);
        // The add wraps: -32767 - 768 = -33535 becomes 32001, and the next two codes become 32002
        // and 32003.
        const __m256i coded = _mm256_add_epi16(phases, _mm256_set1_epi16(-768));
        // Mask lanes are all ones or all zeros, so both bytes of a pixel come from the same
        // source.
        x86::stream_or_store(depth + k, _mm256_blendv_epi8(scaled, coded, depth_code_mask(phases)));
      });
}

}  // namespace tofkern::pointcloud
