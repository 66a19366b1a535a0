// The gradient correction, Advanced SIMD: the block of correction_block.h,
// eight pixels a block; identical to the scalar form.
#include "common/level_neon.h"
#include "correction/correction.h"
#include "correction/correction_block.h"

namespace tofkern::correction {

void gradient_distortion_correction_simd(const int16_t* phase, const int16_t* map, int16_t* corrected_phase,
                                         uint64_t count) {
  gradient_rows<level::Neon>(phase, map, corrected_phase, count, nullptr);
}

}  // namespace tofkern::correction
