// Twelve-harmonic cyclic error tables, Advanced SIMD: the phasor evaluation of
// cyclic_tables_block.h on four float lanes, so the table holds the x86
// entries.
#include "common/level_neon.h"
#include "correction/correction.h"
#include "correction/cyclic_table_rules.h"
#include "correction/cyclic_tables_block.h"

namespace tofkern::correction {

void generate_direct_cyclic_error_12_harmonics_lut_simd(int16_t* lut, const float* coefficients) {
  build_direct_table(lut, coefficients, forward_table_phasor<level::Neon>);
}

void generate_indirect_cyclic_error_12_harmonics_lut_simd(int16_t* lut, const float* coefficients) {
  build_indirect_table(lut, coefficients, forward_table_phasor<level::Neon>);
}

}  // namespace tofkern::correction
