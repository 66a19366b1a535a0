// AVX2 phase to planar vertices: sixteen pixels a step, then one SSE4.1 step
// of eight where eight or more pixels are left, then the last count mod 8
// pixels one by one by the scalar rule, as in the SSE4.1 body (the planes lie
// `count` apart, so nothing may reach past a plane's end). Streaming stores
// where a plane's address allows, unaligned ones elsewhere.
#include <immintrin.h>

#include "common/lanes_avx2.h"
#include "common/lanes_sse41.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloud_levels.h"
#include "pointcloud/vertex_lanes_avx2.h"
#include "pointcloud/vertex_lanes_sse41.h"
#include "pointcloud/vertex_rules.h"

namespace tofkern::pointcloud {

void phase_to_planar_vertices_float_avx2(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  const float* xs = vectors;
  const float* ys = vectors + count;
  const float* zs = vectors + 2 * count;
  float* out_x = vertices;
  float* out_y = vertices + count;
  float* out_z = vertices + 2 * count;
  uint64_t k = 0;
  for (; k + 16 <= count; k += 16) {
    const __m256i phases = x86::load256(phase + k);
    const auto low = vertex_lanes_avx2::float_vertex_lanes(_mm256_castsi256_si128(phases), xs + k, ys + k, zs + k);
    const auto high = vertex_lanes_avx2::float_vertex_lanes(_mm256_extracti128_si256(phases, 1), xs + k + 8, ys + k + 8,
                                                            zs + k + 8);
    x86::stream_or_store(out_x + k, low.x);
    x86::stream_or_store(out_x + k + 8, high.x);
    x86::stream_or_store(out_y + k, low.y);
    x86::stream_or_store(out_y + k + 8, high.y);
    x86::stream_or_store(out_z + k, low.z);
    x86::stream_or_store(out_z + k + 8, high.z);
  }
  if (k + 8 <= count) {
    const auto lanes = vertex_lanes_avx2::float_vertex_lanes(lanes::load8(phase + k), xs + k, ys + k, zs + k);
    _mm256_storeu_ps(out_x + k, lanes.x);
    _mm256_storeu_ps(out_y + k, lanes.y);
    _mm256_storeu_ps(out_z + k, lanes.z);
    k += 8;
  }
  planar_pixels(phase, vectors, vertices, k, count, float_vertex);
}

void phase_to_planar_vertices_int16_avx2(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                         uint64_t count) {
  const int16_t* xs = vectors;
  const int16_t* ys = vectors + count;
  const int16_t* zs = vectors + 2 * count;
  uint64_t k = 0;
  for (; k + 16 <= count; k += 16) {
    const auto c = vertex_lanes_avx2::int16_vertex_lanes(x86::load256(phase + k), x86::load256(xs + k),
                                                         x86::load256(ys + k), x86::load256(zs + k));
    x86::stream_or_store(vertices + k, c.x);
    x86::stream_or_store(vertices + count + k, c.y);
    x86::stream_or_store(vertices + 2 * count + k, c.z);
  }
  if (k + 8 <= count) {
    const auto c = vertex_lanes::int16_vertex_lanes(lanes::load8(phase + k), lanes::load8(xs + k), lanes::load8(ys + k),
                                                    lanes::load8(zs + k));
    lanes::store_unaligned(vertices + k, c.x);
    lanes::store_unaligned(vertices + count + k, c.y);
    lanes::store_unaligned(vertices + 2 * count + k, c.z);
    k += 8;
  }
  planar_pixels(phase, vectors, vertices, k, count, int16_vertex);
}

}  // namespace tofkern::pointcloud
