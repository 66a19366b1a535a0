// Twelve-harmonic cyclic error tables, SSE4.1: the phasor evaluation of
// cyclic_tables_block.h on four float lanes.
#include "common/level_sse41.h"
#include "correction/correction.h"
#include "correction/cyclic_table_rules.h"
#include "correction/cyclic_tables_block.h"

namespace tofkern::correction {

void generate_direct_cyclic_error_12_harmonics_lut_simd(int16_t* lut, const float* coefficients) {
  build_direct_table(lut, coefficients, forward_table_phasor<level::Sse41>);
}

void generate_indirect_cyclic_error_12_harmonics_lut_simd(int16_t* lut, const float* coefficients) {
  build_indirect_table(lut, coefficients, forward_table_phasor<level::Sse41>);
}

}  // namespace tofkern::correction
