// AVX2 parallax correction: the arithmetic of parallax_block.h on the eight
// pixels of a block in one group of eight lanes instead of two of four, and
// the same loads and stores of a block (the vector planes lie `count` apart).
// Two blocks a turn keep two chains of reciprocal, square root and division
// in flight.
#include <immintrin.h>

#include "common/lanes_sse41.h"
#include "common/level_avx2.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"
#include "correction/parallax_block.h"

namespace tofkern::correction {
namespace {

using L = level::Avx2;

inline __m256 load_eight(const float* plane) { return _mm256_loadu_ps(plane); }
// Sign-extends before converting; every int16 is exact as a float. No scale is applied, and since
// doubling v halves the root, the record has to suit the units of the vectors.
inline __m256 load_eight(const int16_t* plane) {
  return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(lanes::load_unaligned(plane)));
}

template <typename Vector>
inline void correct_block(const int16_t* phase, int16_t* corrected_phase, const Vector* x, const Vector* y,
                          const Vector* z, const ParallaxRecord<L>& d) {
  const __m128i p = lanes::load_unaligned(phase);
  const __m256i r = parallax_intersect<L>(_mm256_cvtepi16_epi32(p), load_eight(x), load_eight(y), load_eight(z), d);
  const __m128i corrected = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
  const __m128i is_code = _mm_cmpgt_epi16(_mm_setzero_si128(), p);
  lanes::store_streaming(corrected_phase, _mm_blendv_epi8(corrected, p, is_code));
}

// A pair of blocks, or a lone last one.
struct Blocks {
  template <typename Vector>
  void operator()(const int16_t* phase, int16_t* corrected_phase, const Vector* x, const Vector* y, const Vector* z,
                  const ParallaxRecord<L>& d, bool two) const {
    correct_block(phase, corrected_phase, x, y, z, d);
    if (two) correct_block(phase + 8, corrected_phase + 8, x + 8, y + 8, z + 8, d);
  }
};

}  // namespace

void parallax_correction_with_float_vectors_avx2(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const float* vectors, uint64_t count) {
  parallax_rows<L>(phase, corrected_phase, parallax_data, vectors, count, Blocks{});
}

void parallax_correction_with_int16_vectors_avx2(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const int16_t* vectors, uint64_t count) {
  parallax_rows<L>(phase, corrected_phase, parallax_data, vectors, count, Blocks{});
}

}  // namespace tofkern::correction
