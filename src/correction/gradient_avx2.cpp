// The gradient correction, AVX2: the block of correction_block.h on sixteen
// pixels a step, SSE4.1 for head and tail.
#include "common/level_avx2.h"
#include "correction/correction_block.h"
#include "correction/correction_levels.h"

namespace tofkern::correction {

void gradient_distortion_correction_avx2(const int16_t* phase, const int16_t* map, int16_t* corrected_phase,
                                         uint64_t count) {
  gradient_rows<level::Avx2>(phase, map, corrected_phase, count, &gradient_distortion_correction_sse41);
}

}  // namespace tofkern::correction
