// Cyclic error correction by model, AVX2: the block of cyclic_error_block.h on
// sixteen pixels a step, SSE4.1 for head and tail.
#include "common/level_avx2.h"
#include "correction/correction_levels.h"
#include "correction/cyclic_error_block.h"

namespace tofkern::correction {

void cyclic_error_correction_avx2(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                  uint64_t count) {
  cyclic_error_rows<level::Avx2>(phase, corrected_phase, coefficients, count, &cyclic_error_correction_sse41);
}

}  // namespace tofkern::correction
