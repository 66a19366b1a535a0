// SSE4.1 phase to depth: eight pixels a block, no tail, both the code and the
// scaled value computed for every lane and selected by the code mask.
#include <smmintrin.h>

#include "common/blocks.h"
#include "common/lanes_simd.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/vertex_lanes_simd.h"
#include "pointcloud/pointcloud_levels.h"

namespace tofkern::pointcloud {
namespace {

using namespace vertex_lanes;

// Four phases as floats, scaled or replaced by -32768 - phase.
inline __m128 depth_of_four(__m128i phases32, __m128i code_mask32, const float* scale) {
  const __m128 phase_f = _mm_cvtepi32_ps(phases32);
  const __m128 coded = _mm_sub_ps(_mm_set1_ps(-32768.0f), phase_f);
  const __m128 scaled = _mm_mul_ps(phase_f, _mm_loadu_ps(scale));
  return _mm_blendv_ps(scaled, coded, _mm_castsi128_ps(code_mask32));
}

}  // namespace

void phase_to_depth_float_sse41(const int16_t* phase, const float* scale, float* depth, uint64_t count) {
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const WidenedBlock w = widen(load8(phase + k));
    _mm_stream_ps(depth + k, depth_of_four(w.low_phases, w.low_coded, scale + k));
    _mm_stream_ps(depth + k + 4, depth_of_four(w.high_phases, w.high_coded, scale + k + 4));
  }
}

void phase_to_depth_int16_sse41(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count) {
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const __m128i phases = load8(phase + k);
    const __m128i scaled = fixed_point_products(load8(scale + k), phases);
    const __m128i coded = _mm_add_epi16(phases, _mm_set1_epi16(-768));
    lanes::store_streaming(depth + k, _mm_blendv_epi8(scaled, coded, depth_code_mask(phases)));
  }
}

}  // namespace tofkern::pointcloud
