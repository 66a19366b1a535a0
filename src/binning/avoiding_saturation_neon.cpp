// Advanced SIMD binning avoiding saturation: the chained levels 2, 4, ..., N
// of the x86 kernels, each a full pass over the frame. A block whose bin is
// rejected takes the value the previous level left at its top-left pixel; at
// level 2 the pixels keep their own input pairs. Outputs must not overlap
// inputs.
#include "binning/binning.h"
#include "binning/binning_lanes_neon.h"
#include "binning/binning_rules.h"

namespace tofkern::binning {
namespace {

using namespace vectors;

void level_2(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
             uint64_t height) {
  for (uint64_t y = 0; y < height; y += 2) {
    const uint64_t row_start = y * width;
    for (uint64_t x = 0; x + 8 <= width; x += 8) {
      const uint64_t at = row_start + x;
      const int16x8_t top_i = load8(i + at), top_q = load8(q + at);
      const int16x8_t bottom_i = load8(i + at + width), bottom_q = load8(q + at + width);
      StepSums sums;
      sums.add_row(top_i, top_q);
      sums.add_row(bottom_i, bottom_q);
      const int32x4_t bins_i = vshrq_n_s32(sums.i, 1);
      const int32x4_t bins_q = vshrq_n_s32(sums.q, 1);
      const uint16x8_t rejected = as_16(rejected_blocks(any_flag_per_32(sums.saturated), bins_i, bins_q));
      const int16x8_t values_i = spread_to_16(bins_i), values_q = spread_to_16(bins_q);
      store8(binned_i + at, vbslq_s16(rejected, top_i, values_i));
      store8(binned_q + at, vbslq_s16(rejected, top_q, values_q));
      store8(binned_i + at + width, vbslq_s16(rejected, bottom_i, values_i));
      store8(binned_q + at + width, vbslq_s16(rejected, bottom_q, values_q));
    }
    finish_row(&bin_block_avoiding_saturation, i, q, binned_i, binned_q, width, row_start, 2, 1);
  }
}

// The samples at the top-left pixels of the two 4-column blocks (0 and 4),
// each repeated over its four columns.
inline int16x8_t top_left_of_each_4(int16x8_t row) {
  return vcombine_s16(vdup_laneq_s16(row, 0), vdup_laneq_s16(row, 4));
}

void level_4(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
             uint64_t height) {
  level_2(i, q, binned_i, binned_q, width, height);
  for (uint64_t y = 0; y < height; y += 4) {
    const uint64_t row_start = y * width;
    for (uint64_t x = 0; x + 8 <= width; x += 8) {
      const uint64_t at = row_start + x;
      const StepSums sums = step_sums(i, q, width, at, 4);
      const int32x4_t bins_i = vshrq_n_s32(four_column_block_sums(sums.i), 2);
      const int32x4_t bins_q = vshrq_n_s32(four_column_block_sums(sums.q), 2);
      const uint16x8_t rejected = as_16(rejected_blocks(any_flag_per_64(sums.saturated), bins_i, bins_q));
      const int16x8_t fallback_i = top_left_of_each_4(load8(binned_i + at));
      const int16x8_t fallback_q = top_left_of_each_4(load8(binned_q + at));
      store_rows(binned_i, binned_q, width, at, 4, vbslq_s16(rejected, fallback_i, spread_to_16(bins_i)),
                 vbslq_s16(rejected, fallback_q, spread_to_16(bins_q)));
    }
    finish_row(&bin_block_avoiding_saturation, i, q, binned_i, binned_q, width, row_start, 4, 2);
  }
}

// One whole block per step (levels 8 and 16): the block's value is its bin, or
// the previous level's output at its top-left pixel, broadcast.
inline void whole_block_values(const StepSums& sums, unsigned shift, int16_t fallback_i, int16_t fallback_q,
                               int16x8_t& row_i, int16x8_t& row_q) {
  const int32x4_t right = vdupq_n_s32(-static_cast<int32_t>(shift));
  const int32x4_t bins_i = vshlq_s32(sum_all_lanes(sums.i), right);
  const int32x4_t bins_q = vshlq_s32(sum_all_lanes(sums.q), right);
  const uint16x8_t rejected = as_16(rejected_blocks(any_flag_in_register(sums.saturated), bins_i, bins_q));
  row_i = vbslq_s16(rejected, vdupq_n_s16(fallback_i), spread_to_16(bins_i));
  row_q = vbslq_s16(rejected, vdupq_n_s16(fallback_q), spread_to_16(bins_q));
}

void level_8(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
             uint64_t height) {
  level_4(i, q, binned_i, binned_q, width, height);
  for (uint64_t y = 0; y < height; y += 8) {
    for (uint64_t x = 0; x < width; x += 8) {
      const uint64_t at = y * width + x;
      const StepSums sums = step_sums(i, q, width, at, 8);
      int16x8_t row_i, row_q;
      whole_block_values(sums, 3, binned_i[at], binned_q[at], row_i, row_q);
      store_rows(binned_i, binned_q, width, at, 8, row_i, row_q);
    }
  }
}

void level_16(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
              uint64_t height) {
  level_8(i, q, binned_i, binned_q, width, height);
  for_each_16x16_chunk(i, q, binned_i, binned_q, width, height,
                       [&](const StepSums& sums, uint64_t top_left, int16x8_t& row_i, int16x8_t& row_q) {
                         whole_block_values(sums, 4, binned_i[top_left], binned_q[top_left], row_i, row_q);
                       });
}

}  // namespace

void i_and_q_binning_avoiding_saturation_simd(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q,
                                              uint64_t factor, uint64_t width, uint64_t height) {
  if (!blocks_tile_frame(factor, width, height)) return;
  switch (factor) {
    case 2:
      level_2(i, q, binned_i, binned_q, width, height);
      break;
    case 4:
      level_4(i, q, binned_i, binned_q, width, height);
      break;
    case 8:
      level_8(i, q, binned_i, binned_q, width, height);
      break;
    case 16:
      level_16(i, q, binned_i, binned_q, width, height);
      break;
    default:
      break;  // factor 1 and factors above 16 are not served
  }
}

}  // namespace tofkern::binning
