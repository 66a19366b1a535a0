// Steps shared by the scalar and simd twelve-harmonic table generators
// (cyclic_table_rules.cpp). A table holds 65536 entries, the entry of the
// value p at index p + 32768; a forward table holds the series F(p).
#pragma once

#include <cstdint>

namespace tofkern::correction {

constexpr int kLutEntries = 65536;
using ForwardEvaluation = void (*)(int16_t* forward, const float* coefficients);

// For every measured value m, the true phase t with F(t) = m (see the source
// for runs, jumps and the gaps across the wrap). Entries no step reaches keep
// what `lut` held; the finishing step masks them.
void invert_forward_table(const int16_t* forward, int16_t* lut);
// Codes at or below -32762 map to themselves, every other entry is reduced
// modulo one turn.
void finish_cyclic_table(int16_t* lut);
// Direct: the forward table is the correction, finished in place.
void build_direct_table(int16_t* lut, const float* coefficients, ForwardEvaluation evaluate);
// Indirect: the forward table is the sensor's error, built aside (allocated
// before `lut` is touched) and inverted into `lut`.
void build_indirect_table(int16_t* lut, const float* coefficients, ForwardEvaluation evaluate);

}  // namespace tofkern::correction
