// The phase offset, Advanced SIMD: the block of correction_block.h, eight
// pixels a block.
#include "common/level_neon.h"
#include "correction/correction.h"
#include "correction/correction_block.h"

namespace tofkern::correction {

void add_phase_offset_simd(const int16_t* phase, int16_t* corrected_phase, int16_t offset, uint64_t count) {
  phase_offset_rows<level::Neon>(phase, corrected_phase, offset, count, nullptr);
}

}  // namespace tofkern::correction
