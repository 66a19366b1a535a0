// SSE4.1 gradient correction: one compare, one add, one mask and one blend per
// eight pixels; identical to the scalar form.
#include <smmintrin.h>

#include "common/blocks.h"
#include "common/encodings.h"
#include "common/lanes_simd.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"

namespace tofkern::correction {

void gradient_distortion_correction_sse41(const int16_t* phase, const int16_t* map, int16_t* corrected_phase,
                                          uint64_t count) {
  const __m128i mask = lanes::phase_mask_lanes();
  const __m128i lowest_phase = lanes::highest_passing_code_lanes();
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const __m128i p = lanes::load_unaligned(phase + k);
    const __m128i m = lanes::load_unaligned(map + k);
    const __m128i corrected = _mm_and_si128(_mm_add_epi16(p, m), mask);
    const __m128i is_phase = _mm_cmpgt_epi16(p, lowest_phase);
    lanes::store_streaming(corrected_phase + k, _mm_blendv_epi8(p, corrected, is_phase));
  }
}

}  // namespace tofkern::correction
