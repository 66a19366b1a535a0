// AVX2 phase to interleaved float vertices: eight pixels a block, as the
// SSE4.1 body; each of the three output vectors of a block gathers its words
// from the x, y and z lanes with one lane permutation per plane and two
// blends. The last block fills whole vertices past `count` by the same rule.
#include <immintrin.h>

#include "common/blocks.h"
#include "common/lanes_avx2.h"
#include "common/lanes_sse41.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloud_levels.h"
#include "pointcloud/vertex_lanes_avx2.h"

namespace tofkern::pointcloud {
namespace {

// Output vector o of a block holds the floats 8o .. 8o + 7 of x0 y0 z0 x1 ...:
// float j of it is coordinate (8o + j) % 3 of pixel (8o + j) / 3.
inline __m256 output_vector(const vertex_lanes_avx2::FloatLanes& c, int o) {
  static const int32_t pixel[3][8] = {{0, 0, 0, 1, 1, 1, 2, 2}, {2, 3, 3, 3, 4, 4, 4, 5}, {5, 5, 6, 6, 6, 7, 7, 7}};
  const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixel[o]));
  const __m256 from_x = _mm256_permutevar8x32_ps(c.x, index);
  const __m256 from_y = _mm256_permutevar8x32_ps(c.y, index);
  const __m256 from_z = _mm256_permutevar8x32_ps(c.z, index);
  // Blend masks: lanes j with (8o + j) % 3 == 1 take y, == 2 take z.
  switch (o) {
    case 0:
      return _mm256_blend_ps(_mm256_blend_ps(from_x, from_y, 0x92), from_z, 0x24);
    case 1:
      return _mm256_blend_ps(_mm256_blend_ps(from_x, from_y, 0x24), from_z, 0x49);
    default:
      return _mm256_blend_ps(_mm256_blend_ps(from_x, from_y, 0x49), from_z, 0x92);
  }
}

}  // namespace

void phase_to_vertices_float_avx2(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  const float* xs = vectors;
  const float* ys = vectors + count;
  const float* zs = vectors + 2 * count;
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const auto c = vertex_lanes_avx2::float_vertex_lanes(lanes::load8(phase + k), xs + k, ys + k, zs + k);
    float* out = vertices + 3 * k;
    _mm256_storeu_ps(out, output_vector(c, 0));
    _mm256_storeu_ps(out + 8, output_vector(c, 1));
    _mm256_storeu_ps(out + 16, output_vector(c, 2));
  }
}

}  // namespace tofkern::pointcloud
