// Advanced SIMD plain binning: one kernel per factor, the steps of the x86
// kernels (rows of eight samples, 32-bit column-pair sums reduced to block
// sums, rejected blocks to 32767, values spread back over every row). Every
// block is read in full before it is written, so the call may run in place.
#include "binning/binning.h"
#include "binning/binning_lanes_neon.h"
#include "binning/binning_rules.h"

namespace tofkern::binning {
namespace {

using namespace vectors;

// One output row vector per plane for a step. A block holds a single value per plane, so the same
// pair serves every row of the step.
struct RowValues {
  int16x8_t i, q;
};
inline RowValues block_values(int32x4_t bins_i, int32x4_t bins_q, uint32x4_t saturated_blocks) {
  const uint32x4_t rejected = rejected_blocks(saturated_blocks, bins_i, bins_q);
  const int32x4_t code = vdupq_n_s32(32767);
  // Selection must precede the spread, which keeps only the low 16 bits: 40000 would otherwise
  // come out as -25536.
  return {spread_to_16(vbslq_s32(rejected, code, bins_i)), spread_to_16(vbslq_s32(rejected, code, bins_q))};
}

// Two rows of column-pair sums already make each 32-bit lane one whole block, so no further
// reduction is needed. Four samples of 100 sum to 400 and give 400 >> 1 = 200.
void bin_by_2(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
              uint64_t height) {
  for (uint64_t y = 0; y < height; y += 2) {
    const uint64_t row_start = y * width;
    for (uint64_t x = 0; x + 8 <= width; x += 8) {
      const uint64_t at = row_start + x;
      const StepSums sums = step_sums(i, q, width, at, 2);
      // The shift is arithmetic, so -3 becomes -2, the same rounding as bin_block applies to the
      // remaining columns.
      const RowValues values = block_values(vshrq_n_s32(sums.i, 1), vshrq_n_s32(sums.q, 1),
                                            any_flag_per_32(sums.saturated));
      store_rows(binned_i, binned_q, width, at, 2, values.i, values.q);
    }
    // With width 14 the loop covers columns 0 to 7, and this bins the blocks at 8, 10 and 12.
    finish_row(&bin_block, i, q, binned_i, binned_q, width, row_start, 2, 1);
  }
}

void bin_by_4(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
              uint64_t height) {
  for (uint64_t y = 0; y < height; y += 4) {
    const uint64_t row_start = y * width;
    for (uint64_t x = 0; x + 8 <= width; x += 8) {
      const uint64_t at = row_start + x;
      const StepSums sums = step_sums(i, q, width, at, 4);
      // Sums and flags both fill the two lanes of a block, so the mask lines up with the bins.
      const RowValues values = block_values(vshrq_n_s32(four_column_block_sums(sums.i), 2),
                                            vshrq_n_s32(four_column_block_sums(sums.q), 2),
                                            any_flag_per_64(sums.saturated));
      store_rows(binned_i, binned_q, width, at, 4, values.i, values.q);
    }
    // Width is a multiple of 4, so at most one block is left.
    finish_row(&bin_block, i, q, binned_i, binned_q, width, row_start, 4, 2);
  }
}

void bin_by_8(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
              uint64_t height) {
  for (uint64_t y = 0; y < height; y += 8) {
    // No tail is handled here: width must be a multiple of 8, which the entry check guarantees.
    for (uint64_t x = 0; x < width; x += 8) {
      const uint64_t at = y * width + x;
      const StepSums sums = step_sums(i, q, width, at, 8);
      const RowValues values = block_values(vshrq_n_s32(sum_all_lanes(sums.i), 3),
                                            vshrq_n_s32(sum_all_lanes(sums.q), 3),
                                            any_flag_in_register(sums.saturated));
      store_rows(binned_i, binned_q, width, at, 8, values.i, values.q);
    }
  }
}

void bin_by_16(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
               uint64_t height) {
  for_each_16x16_chunk(i, q, binned_i, binned_q, width, height,
                       [](const StepSums& sums, uint64_t, int16x8_t& row_i, int16x8_t& row_q) {
                         // Both 8-column halves were added into the same lanes, so the total spans
                         // 256 samples: all 100 gives 25600 >> 4 = 1600.
                         const RowValues values = block_values(vshrq_n_s32(sum_all_lanes(sums.i), 4),
                                                               vshrq_n_s32(sum_all_lanes(sums.q), 4),
                                                               any_flag_in_register(sums.saturated));
                         row_i = values.i;
                         row_q = values.q;
                       });
}

}  // namespace

void i_and_q_binning_simd(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t factor,
                          uint64_t width, uint64_t height) {
  // The kernels do no bounds checks of their own and rely on this one.
  if (!blocks_tile_frame(factor, width, height)) return;
  switch (factor) {
    case 2:
      bin_by_2(i, q, binned_i, binned_q, width, height);
      break;
    case 4:
      bin_by_4(i, q, binned_i, binned_q, width, height);
      break;
    case 8:
      bin_by_8(i, q, binned_i, binned_q, width, height);
      break;
    case 16:
      bin_by_16(i, q, binned_i, binned_q, width, height);
      break;
    default:
      break;  // factor 1 and factors above 16 are not served
  }
}

}  // namespace tofkern::binning
