// Advanced SIMD gradient correction: one compare, one add, one mask and one
// selection per eight pixels; identical to the scalar form.
#include "common/blocks.h"
#include "common/encodings.h"
#include "common/lanes_neon.h"
#include "correction/correction.h"

namespace tofkern::correction {

using namespace neon;

void gradient_distortion_correction_simd(const int16_t* phase, const int16_t* map, int16_t* corrected_phase,
                                         uint64_t count) {
  const int16x8_t mask = splat16(kPhaseMask);
  const int16x8_t lowest_phase = splat16(-32762);
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const int16x8_t p = load8(phase + k);
    const int16x8_t m = load8(map + k);
    const int16x8_t corrected = vandq_s16(wrapping_add(p, m), mask);
    store8(corrected_phase + k, select(vcgtq_s16(p, lowest_phase), corrected, p));
  }
}

}  // namespace tofkern::correction
