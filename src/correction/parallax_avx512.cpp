// AVX-512 parallax correction: the arithmetic of parallax_block.h on two
// blocks (16 pixels) a step (the lane type takes the reciprocal estimates on
// 256-bit halves). A last lone block runs in
// the low half of a step with its vector loads masked to it.
#include <immintrin.h>

#include "common/lanes_sse41.h"
#include "common/level_avx512.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"
#include "correction/parallax_block.h"

namespace tofkern::correction {
namespace {

using L = level::Avx512;

// Sixteen (or, with `mask` 0xFF, eight) vectors of a plane as floats.
// Whole steps load unmasked: masked loads from memory run far slower.
inline __m512 load_vectors(const float* plane, __mmask16 mask) {
  return mask == 0xFFFF ? _mm512_loadu_ps(plane) : _mm512_maskz_loadu_ps(mask, plane);
}
inline __m512 load_vectors(const int16_t* plane, __mmask16 mask) {
  const __m256i v = mask == 0xFFFF ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane))
                                   : _mm256_maskz_loadu_epi16(mask, plane);
  return _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(v));
}

template <typename Vector>
inline void correct_blocks(const int16_t* phase, int16_t* corrected_phase, const Vector* x, const Vector* y,
                           const Vector* z, const ParallaxRecord<L>& d, bool two) {
  const __mmask16 mask = two ? 0xFFFF : 0x00FF;
  const __m256i p = two ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(phase))
                        : _mm256_maskz_loadu_epi16(mask, phase);
  const __m512i r = parallax_intersect<L>(_mm512_cvtepi16_epi32(p), load_vectors(x, mask), load_vectors(y, mask),
                                          load_vectors(z, mask), d);
  // Saturating packs, as _mm_packs_epi32 per block.
  const __m256i corrected = _mm512_cvtsepi32_epi16(r);
  const __m256i is_code = _mm256_cmpgt_epi16(_mm256_setzero_si256(), p);
  const __m256i out = _mm256_blendv_epi8(corrected, p, is_code);
  if (two) {
    lanes::store_streaming(corrected_phase, _mm256_castsi256_si128(out));
    lanes::store_streaming(corrected_phase + 8, _mm256_extracti128_si256(out, 1));
  } else {
    lanes::store_streaming(corrected_phase, _mm256_castsi256_si128(out));
  }
}

// Two blocks in one step, or a lone block in its low half.
struct Blocks {
  template <typename Vector>
  void operator()(const int16_t* phase, int16_t* corrected_phase, const Vector* x, const Vector* y, const Vector* z,
                  const ParallaxRecord<L>& d, bool two) const {
    correct_blocks(phase, corrected_phase, x, y, z, d, two);
  }
};

}  // namespace

void parallax_correction_with_float_vectors_avx512(const int16_t* phase, int16_t* corrected_phase,
                                                   const float* parallax_data, const float* vectors, uint64_t count) {
  parallax_rows<L>(phase, corrected_phase, parallax_data, vectors, count, Blocks{});
}

void parallax_correction_with_int16_vectors_avx512(const int16_t* phase, int16_t* corrected_phase,
                                                   const float* parallax_data, const int16_t* vectors, uint64_t count) {
  parallax_rows<L>(phase, corrected_phase, parallax_data, vectors, count, Blocks{});
}

}  // namespace tofkern::correction
