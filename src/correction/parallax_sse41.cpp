// SSE4.1 parallax correction: eight pixels a block as two groups of four
// lanes, the arithmetic of parallax_block.h. Codes get their input back.
#include <smmintrin.h>

#include "common/lanes_sse41.h"
#include "common/level_sse41.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"
#include "correction/parallax_block.h"

namespace tofkern::correction {
namespace {

using L = level::Sse41;

// Eight vectors of a plane as two groups of four floats.
inline void load_eight(const float* plane, __m128& low, __m128& high) {
  low = _mm_loadu_ps(plane);
  high = _mm_loadu_ps(plane + 4);
}
inline void load_eight(const int16_t* plane, __m128& low, __m128& high) {
  const __m128i v = lanes::load_unaligned(plane);
  low = _mm_cvtepi32_ps(_mm_cvtepi16_epi32(v));
  high = _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_srli_si128(v, 8)));
}

template <typename Vector>
inline void correct_block(const int16_t* phase, int16_t* corrected_phase, const Vector* x, const Vector* y,
                          const Vector* z, const ParallaxRecord<L>& d) {
  const __m128i p = lanes::load_unaligned(phase);
  __m128 x_low, x_high, y_low, y_high, z_low, z_high;
  load_eight(x, x_low, x_high);
  load_eight(y, y_low, y_high);
  load_eight(z, z_low, z_high);
  const __m128i low = parallax_intersect<L>(_mm_cvtepi16_epi32(p), x_low, y_low, z_low, d);
  const __m128i high = parallax_intersect<L>(_mm_cvtepi16_epi32(_mm_srli_si128(p, 8)), x_high, y_high, z_high, d);
  const __m128i corrected = _mm_packs_epi32(low, high);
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

void parallax_correction_with_float_vectors_sse41(const int16_t* phase, int16_t* corrected_phase,
                                                  const float* parallax_data, const float* vectors, uint64_t count) {
  parallax_rows<L>(phase, corrected_phase, parallax_data, vectors, count, Blocks{});
}

void parallax_correction_with_int16_vectors_sse41(const int16_t* phase, int16_t* corrected_phase,
                                                  const float* parallax_data, const int16_t* vectors, uint64_t count) {
  parallax_rows<L>(phase, corrected_phase, parallax_data, vectors, count, Blocks{});
}

}  // namespace tofkern::correction
