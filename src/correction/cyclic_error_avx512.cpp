// Cyclic error correction by model, AVX-512: the block of cyclic_error_block.h
// on thirty-two pixels a step, AVX2 for head and tail.
#include "common/level_avx512.h"
#include "correction/correction_levels.h"
#include "correction/cyclic_error_block.h"

namespace tofkern::correction {

void cyclic_error_correction_avx512(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                    uint64_t count) {
  cyclic_error_rows<level::Avx512>(phase, corrected_phase, coefficients, count, &cyclic_error_correction_avx2);
}

}  // namespace tofkern::correction
