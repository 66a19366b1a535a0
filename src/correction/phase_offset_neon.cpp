// Advanced SIMD phase offset: the wrapped sum for all eight lanes, kept where
// the input is a phase (p >= 0), the input itself where it is a code.
#include "common/blocks.h"
#include "common/encodings.h"
#include "common/lanes_neon.h"
#include "correction/correction.h"

namespace tofkern::correction {

using namespace neon;

void add_phase_offset_simd(const int16_t* phase, int16_t* corrected_phase, int16_t offset, uint64_t count) {
  const int16x8_t offset8 = splat16(offset);
  const int16x8_t mask = splat16(kPhaseMask);
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const int16x8_t p = load8(phase + k);
    const int16x8_t shifted = vandq_s16(wrapping_add(p, offset8), mask);
    store8(corrected_phase + k, select(vcgezq_s16(p), shifted, p));
  }
}

}  // namespace tofkern::correction
