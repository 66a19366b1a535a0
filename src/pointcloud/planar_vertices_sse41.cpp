// SSE4.1 phase to planar vertices. The planes of the output lie `count`
// elements apart, so a block reaching past `count` would spill into the next
// plane (and past the buffer after Z): whole blocks of eight run in vectors and
// the last count mod 8 pixels go one by one by the scalar rule. Planes that do
// not start on 16 bytes (count not a multiple of 8) take unaligned stores.
#include <smmintrin.h>

#include "common/lanes_sse41.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/vertex_lanes_sse41.h"
#include "pointcloud/vertex_rules.h"
#include "pointcloud/pointcloud_levels.h"

namespace tofkern::pointcloud {
namespace {

using namespace vertex_lanes;

inline bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

template <bool kStream>
inline void store4(float* out, __m128 values) {
  if constexpr (kStream) {
    _mm_stream_ps(out, values);
  } else {
    _mm_storeu_ps(out, values);
  }
}
template <bool kStream>
inline void store8(int16_t* out, __m128i values) {
  if constexpr (kStream) {
    lanes::store_streaming(out, values);
  } else {
    lanes::store_unaligned(out, values);
  }
}

template <bool kStream>
void float_blocks(const int16_t* phase, const float* vectors, float* vertices, uint64_t count, uint64_t blocks) {
  const float* xs = vectors;
  const float* ys = vectors + count;
  const float* zs = vectors + 2 * count;
  float* out_x = vertices;
  float* out_y = vertices + count;
  float* out_z = vertices + 2 * count;
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const WidenedBlock w = widen(load8(phase + k));
    const FloatLanes low = float_vertex_lanes(w.low_phases, w.low_coded, xs + k, ys + k, zs + k);
    const FloatLanes high = float_vertex_lanes(w.high_phases, w.high_coded, xs + k + 4, ys + k + 4, zs + k + 4);
    store4<kStream>(out_x + k, low.x);
    store4<kStream>(out_x + k + 4, high.x);
    store4<kStream>(out_y + k, low.y);
    store4<kStream>(out_y + k + 4, high.y);
    store4<kStream>(out_z + k, low.z);
    store4<kStream>(out_z + k + 4, high.z);
  }
}

template <bool kStream>
void int16_blocks(const int16_t* phase, const int16_t* vectors, int16_t* vertices, uint64_t count, uint64_t blocks) {
  const int16_t* xs = vectors;
  const int16_t* ys = vectors + count;
  const int16_t* zs = vectors + 2 * count;
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const Int16Lanes c = int16_vertex_lanes(load8(phase + k), load8(xs + k), load8(ys + k), load8(zs + k));
    store8<kStream>(vertices + k, c.x);
    store8<kStream>(vertices + count + k, c.y);
    store8<kStream>(vertices + 2 * count + k, c.z);
  }
}

}  // namespace

void phase_to_planar_vertices_float_sse41(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  const uint64_t blocks = count / 8;
  const bool stream = aligned16(vertices) && aligned16(vertices + count);
  if (stream) {
    float_blocks<true>(phase, vectors, vertices, count, blocks);
  } else {
    float_blocks<false>(phase, vectors, vertices, count, blocks);
  }
  planar_pixels(phase, vectors, vertices, blocks * 8, count, float_vertex);
}

void phase_to_planar_vertices_int16_sse41(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                          uint64_t count) {
  const uint64_t blocks = count / 8;
  const bool stream = aligned16(vertices) && aligned16(vertices + count);
  if (stream) {
    int16_blocks<true>(phase, vectors, vertices, count, blocks);
  } else {
    int16_blocks<false>(phase, vectors, vertices, count, blocks);
  }
  planar_pixels(phase, vectors, vertices, blocks * 8, count, int16_vertex);
}

}  // namespace tofkern::pointcloud
