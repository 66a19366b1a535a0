// Cyclic error correction by model, SSE4.1: the block of cyclic_error_block.h,
// eight pixels a block.
#include "common/level_sse41.h"
#include "correction/correction_levels.h"
#include "correction/cyclic_error_block.h"

namespace tofkern::correction {

void cyclic_error_correction_sse41(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                   uint64_t count) {
  cyclic_error_rows<level::Sse41>(phase, corrected_phase, coefficients, count, nullptr);
}

}  // namespace tofkern::correction
