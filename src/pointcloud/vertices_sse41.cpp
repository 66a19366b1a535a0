// SSE4.1 phase to vertices, interleaved: eight pixels a block with no tail, the
// last block filling whole vertices past `count` by the same rule.
#include <smmintrin.h>

#include <array>

#include "common/blocks.h"
#include "common/lanes_sse41.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/vertex_lanes_sse41.h"
#include "pointcloud/pointcloud_levels.h"

namespace tofkern::pointcloud {
namespace {

using namespace vertex_lanes;

// Four pixels' x, y, z lanes as twelve floats x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3.
inline void store_interleaved(float* out, const FloatLanes& c) {
  const __m128 xy_low = _mm_unpacklo_ps(c.x, c.y);                              // x0 y0 x1 y1
  const __m128 xy_high = _mm_unpackhi_ps(c.x, c.y);                             // x2 y2 x3 y3
  const __m128 z0x1 = _mm_shuffle_ps(c.z, c.x, _MM_SHUFFLE(1, 1, 0, 0));        // z0 z0 x1 x1
  const __m128 y1z1 = _mm_shuffle_ps(c.y, c.z, _MM_SHUFFLE(1, 1, 1, 1));        // y1 y1 z1 z1
  const __m128 z2x3y3 = _mm_shuffle_ps(c.z, xy_high, _MM_SHUFFLE(3, 2, 2, 2));  // z2 z2 x3 y3
  const __m128 y3z3 = _mm_shuffle_ps(xy_high, c.z, _MM_SHUFFLE(3, 3, 3, 3));    // y3 y3 z3 z3
  _mm_storeu_ps(out, _mm_shuffle_ps(xy_low, z0x1, _MM_SHUFFLE(2, 0, 1, 0)));
  _mm_storeu_ps(out + 4, _mm_shuffle_ps(y1z1, xy_high, _MM_SHUFFLE(1, 0, 2, 0)));
  _mm_storeu_ps(out + 8, _mm_shuffle_ps(z2x3y3, y3z3, _MM_SHUFFLE(2, 0, 2, 0)));
}

// Byte shuffles that gather one coordinate plane's words into their places in
// the 24 interleaved words of a block (three output vectors); the other words
// come out zero, so the three gathered planes combine by OR.
using ShuffleMasks = std::array<std::array<std::array<int8_t, 16>, 3>, 3>;  // [output][coordinate][byte]
constexpr ShuffleMasks make_interleave_masks() {
  ShuffleMasks masks{};
  for (int out = 0; out < 3; ++out)
    for (int coordinate = 0; coordinate < 3; ++coordinate)
      for (int word = 0; word < 8; ++word) {
        const int position = out * 8 + word;
        const bool mine = position % 3 == coordinate;
        const int pixel = position / 3;
        masks[out][coordinate][2 * word] = static_cast<int8_t>(mine ? 2 * pixel : -128);
        masks[out][coordinate][2 * word + 1] = static_cast<int8_t>(mine ? 2 * pixel + 1 : -128);
      }
  return masks;
}
alignas(16) constexpr ShuffleMasks kInterleaveMasks = make_interleave_masks();

inline __m128i gather(__m128i plane, int out, int coordinate) {
  return _mm_shuffle_epi8(plane, lanes::load_aligned(kInterleaveMasks[out][coordinate].data()));
}

}  // namespace

void phase_to_vertices_float_sse41(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  const float* xs = vectors;
  const float* ys = vectors + count;
  const float* zs = vectors + 2 * count;
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const WidenedBlock w = widen(load8(phase + k));
    store_interleaved(vertices + 3 * k, float_vertex_lanes(w.low_phases, w.low_coded, xs + k, ys + k, zs + k));
    store_interleaved(vertices + 3 * k + 12,
                      float_vertex_lanes(w.high_phases, w.high_coded, xs + k + 4, ys + k + 4, zs + k + 4));
  }
}

void phase_to_vertices_int16_simd(const int16_t* phase, const int16_t* vectors, int16_t* vertices, uint64_t count) {
  const int16_t* xs = vectors;
  const int16_t* ys = vectors + count;
  const int16_t* zs = vectors + 2 * count;
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const Int16Lanes c = int16_vertex_lanes(load8(phase + k), load8(xs + k), load8(ys + k), load8(zs + k));
    __m128i* out = reinterpret_cast<__m128i*>(vertices + 3 * k);
    for (int o = 0; o < 3; ++o) {
      const __m128i words = _mm_or_si128(_mm_or_si128(gather(c.x, o, 0), gather(c.y, o, 1)), gather(c.z, o, 2));
      _mm_stream_si128(out + o, words);
    }
  }
}

}  // namespace tofkern::pointcloud
