// The steps every twelve-harmonic table generator shares, whichever evaluation
// builds its forward table: the inversion for the indirect reading, the
// finishing step, and the direct and indirect readings of the series.
#include "correction/cyclic_table_rules.h"

#include <vector>

#include "common/encodings.h"

namespace tofkern::correction {
namespace {

// The entry of the value v (any int16 value, or a 32-bit value wrapped into
// that range) of a 65536-entry table.
inline int16_t& entry(int16_t* table, int32_t v) { return table[static_cast<uint16_t>(v) ^ 0x8000u]; }
inline int16_t entry(const int16_t* table, int32_t v) { return table[static_cast<uint16_t>(v) ^ 0x8000u]; }

// Signed 16-bit difference a - b: the distance from b up to a across the wrap.
inline int32_t difference16(int32_t a, int32_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }

// Fills the `gap` - 1 values after `from` by linear interpolation between the
// table values of `from` and `to` (rising from the first toward the second).
void interpolate(int16_t* lut, int32_t from, int32_t gap, int32_t from_value, int32_t to_value) {
  for (int32_t j = 1; j < gap; ++j)
    entry(lut, from + j) = static_cast<int16_t>(((gap - j) * from_value + j * to_value) / gap);
}

}  // namespace

// For every measured value m, the true phase t with F(t) = m: runs of equal
// forward values leave their midpoint, jumps are interpolated, and the gaps
// across the wrap between the largest and smallest value and between the
// ends of the table are bridged. Entries no step reaches keep what `lut`
// held; the finishing step masks them.
void invert_forward_table(const int16_t* forward, int16_t* lut) {
  int32_t prev = static_cast<int32_t>(entry(forward, -32768)) - 1;  // the first entry is a step of 1
  int32_t minimum = 32767, maximum = -32768;
  int32_t run_start = -32768;
  for (int32_t t = -32768; t <= 32767; ++t) {
    const int32_t v = entry(forward, t);
    if (v == prev) {
      entry(lut, v) = static_cast<int16_t>((t + run_start) / 2);
    } else {
      const int32_t step = difference16(v, prev);
      entry(lut, v) = static_cast<int16_t>(t);
      run_start = t;
      if (step > 1) interpolate(lut, prev, step, entry(lut, prev), t);
    }
    if (v < minimum) minimum = v;
    if (v > maximum) maximum = v;
    prev = v;
  }
  const int32_t range_gap = difference16(minimum, maximum);
  if (range_gap > 1) interpolate(lut, maximum, range_gap, entry(lut, maximum), entry(lut, minimum));
  const int32_t first = entry(forward, -32768), last = entry(forward, 32767);
  const int32_t end_gap = difference16(first, last);
  if (end_gap > 1) interpolate(lut, last, end_gap, entry(lut, last), entry(lut, first));
}

// Codes 0x8000..0x8006 map to themselves; every other entry is reduced
// modulo one turn.
void finish_cyclic_table(int16_t* lut) {
  for (int32_t p = -32768; p <= 32767; ++p) {
    int16_t& e = lut[p + 32768];
    e = p <= kHighestPassingCode ? static_cast<int16_t>(p) : static_cast<int16_t>(e & kPhaseMask);
  }
}

// Direct: the forward table is the correction, finished in place.
void build_direct_table(int16_t* lut, const float* coefficients, ForwardEvaluation evaluate) {
  evaluate(lut, coefficients);
  finish_cyclic_table(lut);
}

// Indirect: the forward table is the sensor's error, built aside and inverted
// into `lut`.
void build_indirect_table(int16_t* lut, const float* coefficients, ForwardEvaluation evaluate) {
  // Allocated before `lut` is touched: a failure leaves it as it was.
  std::vector<int16_t> forward(kLutEntries);
  evaluate(forward.data(), coefficients);
  invert_forward_table(forward.data(), lut);
  finish_cyclic_table(lut);
}

}  // namespace tofkern::correction
