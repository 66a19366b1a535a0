// Cyclic error correction by model, Advanced SIMD: the block of
// cyclic_error_block.h, eight pixels a block, the bytes of the x86 body.
#include "common/level_neon.h"
#include "correction/correction.h"
#include "correction/cyclic_error_block.h"

namespace tofkern::correction {

void cyclic_error_correction_simd(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                  uint64_t count) {
  cyclic_error_rows<level::Neon>(phase, corrected_phase, coefficients, count, nullptr);
}

}  // namespace tofkern::correction
