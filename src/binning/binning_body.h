// Plain binning written once for the four-lane levels: one kernel per factor.
// Each step loads rows of eight samples, forms 32-bit column-pair sums,
// reduces them to block sums, shifts, sets rejected blocks to 32767 and
// spreads the 32-bit block values back over the 16-bit samples of every row.
// Every block is read in full before it is written, so the call may run in
// place. Included inside an unnamed namespace of binning_sse41.cpp and
// binning_neon.cpp, after the level's lanes header (binning_lanes_*.h), whose
// operations it calls by name. No include guard: one level a translation unit.

// Block values of a step: the shifted sums, or 32767 where the block holds the
// saturation code (`saturated_blocks`) or either bin leaves the int16 range.
// Returns the 16-bit row vectors of both planes.
struct RowValues {
  Row i, q;
};
inline RowValues block_values(Sums bins_i, Sums bins_q, BlockMask saturated_blocks) {
  const BlockMask rejected = rejected_blocks(saturated_blocks, bins_i, bins_q);
  const Sums code = splat_sums(kIqSaturated);
  return {spread_to_16(select_sums(rejected, code, bins_i)), spread_to_16(select_sums(rejected, code, bins_q))};
}

// Factor 2: a step is 8 columns by 2 rows, four blocks, one 32-bit lane each.
void bin_by_2(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
              uint64_t height) {
  for (uint64_t y = 0; y < height; y += 2) {
    const uint64_t row_start = y * width;
    for (uint64_t x = 0; x + 8 <= width; x += 8) {
      const uint64_t at = row_start + x;
      const StepSums sums = step_sums(i, q, width, at, 2);
      const RowValues values = block_values(shift_right<1>(sums.i), shift_right<1>(sums.q),
                                            any_flag_per_32(sums.saturated));
      store_rows(binned_i, binned_q, width, at, 2, values.i, values.q);
    }
    finish_row(&bin_block, i, q, binned_i, binned_q, width, row_start, 2, 1);
  }
}

// Factor 4: a step is 8 columns by 4 rows, two blocks, one 64-bit lane each.
void bin_by_4(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
              uint64_t height) {
  for (uint64_t y = 0; y < height; y += 4) {
    const uint64_t row_start = y * width;
    for (uint64_t x = 0; x + 8 <= width; x += 8) {
      const uint64_t at = row_start + x;
      const StepSums sums = step_sums(i, q, width, at, 4);
      const RowValues values = block_values(shift_right<2>(four_column_block_sums(sums.i)),
                                            shift_right<2>(four_column_block_sums(sums.q)),
                                            any_flag_per_64(sums.saturated));
      store_rows(binned_i, binned_q, width, at, 4, values.i, values.q);
    }
    finish_row(&bin_block, i, q, binned_i, binned_q, width, row_start, 4, 2);
  }
}

// Factor 8: a step is one 8 x 8 block; the column-pair sums of its rows
// accumulate in one vector per plane and reduce once.
void bin_by_8(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
              uint64_t height) {
  for (uint64_t y = 0; y < height; y += 8) {
    for (uint64_t x = 0; x < width; x += 8) {
      const uint64_t at = y * width + x;
      const StepSums sums = step_sums(i, q, width, at, 8);
      const RowValues values = block_values(shift_right<3>(sum_all_lanes(sums.i)),
                                            shift_right<3>(sum_all_lanes(sums.q)),
                                            any_flag_in_register(sums.saturated));
      store_rows(binned_i, binned_q, width, at, 8, values.i, values.q);
    }
  }
}

// Factor 16: a step is one 16 x 16 block, the blocks of a block row taken in
// chunks.
void bin_by_16(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
               uint64_t height) {
  for_each_16x16_chunk(i, q, binned_i, binned_q, width, height,
                       [](const StepSums& sums, uint64_t, Row& row_i, Row& row_q) {
                         const RowValues values = block_values(shift_right<4>(sum_all_lanes(sums.i)),
                                                               shift_right<4>(sum_all_lanes(sums.q)),
                                                               any_flag_in_register(sums.saturated));
                         row_i = values.i;
                         row_q = values.q;
                       });
}

// The kernels of every factor, for bin_with (binning_rules.h).
const FactorKernels kKernels = {&bin_by_2, &bin_by_4, &bin_by_8, &bin_by_16};
