// SSE4.1 phase offset: the wrapped sum for all eight lanes, kept where the
// input is a phase (p >= 0), the input itself where it is a code.
#include <smmintrin.h>

#include "common/blocks.h"
#include "common/encodings.h"
#include "common/lanes_simd.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"

namespace tofkern::correction {

void add_phase_offset_sse41(const int16_t* phase, int16_t* corrected_phase, int16_t offset, uint64_t count) {
  const __m128i offset8 = _mm_set1_epi16(offset);
  const __m128i mask = lanes::phase_mask_lanes();
  const __m128i minus_one = _mm_set1_epi16(-1);
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const __m128i p = lanes::load_unaligned(phase + k);
    const __m128i shifted = _mm_and_si128(_mm_add_epi16(p, offset8), mask);
    const __m128i is_phase = _mm_cmpgt_epi16(p, minus_one);
    lanes::store_streaming(corrected_phase + k, _mm_blendv_epi8(p, shifted, is_phase));
  }
}

}  // namespace tofkern::correction
