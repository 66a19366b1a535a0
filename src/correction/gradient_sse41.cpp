// The gradient correction, SSE4.1: the block of correction_block.h, eight
// pixels a block; identical to the scalar form.
#include "common/level_sse41.h"
#include "correction/correction_block.h"
#include "correction/correction_levels.h"

namespace tofkern::correction {

void gradient_distortion_correction_sse41(const int16_t* phase, const int16_t* map, int16_t* corrected_phase,
                                          uint64_t count) {
  gradient_rows<level::Sse41>(phase, map, corrected_phase, count, nullptr);
}

}  // namespace tofkern::correction
