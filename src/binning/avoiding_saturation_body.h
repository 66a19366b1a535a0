// Binning avoiding saturation written once for the four-lane levels. Factor
// N runs the levels 2, 4, ..., N as chained kernels, each a full pass over
// the frame: the kernel of a level first runs the one below it, then bins the
// input planes again at its own size. A block whose bin is rejected (a sample
// of 32767 or a bin outside int16) takes the value the previous level left at
// its top-left pixel; at level 2 the pixels keep their own input pairs. Every
// level reads the input planes after the previous one wrote the outputs, so
// outputs must not overlap inputs. Included inside an unnamed namespace of
// avoiding_saturation_sse41.cpp and avoiding_saturation_neon.cpp, after the
// level's lanes header, whose operations it calls by name. No include guard:
// one level a translation unit.

// Level 2: 8 columns by 2 rows; a rejected block keeps the input rows, so each
// of the two rows gets its own select.
void level_2(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
             uint64_t height) {
  for (uint64_t y = 0; y < height; y += 2) {
    const uint64_t row_start = y * width;
    for (uint64_t x = 0; x + 8 <= width; x += 8) {
      const uint64_t at = row_start + x;
      const Row top_i = load8(i + at), top_q = load8(q + at);
      const Row bottom_i = load8(i + at + width), bottom_q = load8(q + at + width);
      StepSums sums;
      sums.add_row(top_i, top_q);
      sums.add_row(bottom_i, bottom_q);
      const Sums bins_i = shift_right<1>(sums.i);
      const Sums bins_q = shift_right<1>(sums.q);
      const BlockMask rejected = rejected_blocks(any_flag_per_32(sums.saturated), bins_i, bins_q);
      const Row values_i = spread_to_16(bins_i), values_q = spread_to_16(bins_q);
      store8(binned_i + at, select(rejected, top_i, values_i));
      store8(binned_q + at, select(rejected, top_q, values_q));
      store8(binned_i + at + width, select(rejected, bottom_i, values_i));
      store8(binned_q + at + width, select(rejected, bottom_q, values_q));
    }
    finish_row(&bin_block_avoiding_saturation, i, q, binned_i, binned_q, width, row_start, 2, 1);
  }
}

// Level 4: 8 columns by 4 rows, two blocks in the 64-bit lanes; the fallback
// is level 2's output at each block's top-left pixel.
void level_4(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
             uint64_t height) {
  level_2(i, q, binned_i, binned_q, width, height);
  for (uint64_t y = 0; y < height; y += 4) {
    const uint64_t row_start = y * width;
    for (uint64_t x = 0; x + 8 <= width; x += 8) {
      const uint64_t at = row_start + x;
      const StepSums sums = step_sums(i, q, width, at, 4);
      const Sums bins_i = shift_right<2>(four_column_block_sums(sums.i));
      const Sums bins_q = shift_right<2>(four_column_block_sums(sums.q));
      const BlockMask rejected = rejected_blocks(any_flag_per_64(sums.saturated), bins_i, bins_q);
      const Row fallback_i = top_left_of_each_4(load8(binned_i + at));
      const Row fallback_q = top_left_of_each_4(load8(binned_q + at));
      store_rows(binned_i, binned_q, width, at, 4, select(rejected, fallback_i, spread_to_16(bins_i)),
                 select(rejected, fallback_q, spread_to_16(bins_q)));
    }
    finish_row(&bin_block_avoiding_saturation, i, q, binned_i, binned_q, width, row_start, 4, 2);
  }
}

// One whole block per step (levels 8 and 16): the block's value is its bin, or
// the previous level's output at its top-left pixel, broadcast.
inline void whole_block_values(const StepSums& sums, unsigned shift, int16_t fallback_i, int16_t fallback_q, Row& row_i,
                               Row& row_q) {
  const Sums bins_i = shift_right(sum_all_lanes(sums.i), shift);
  const Sums bins_q = shift_right(sum_all_lanes(sums.q), shift);
  const BlockMask rejected = rejected_blocks(any_flag_in_register(sums.saturated), bins_i, bins_q);
  row_i = select(rejected, splat_row(fallback_i), spread_to_16(bins_i));
  row_q = select(rejected, splat_row(fallback_q), spread_to_16(bins_q));
}

void level_8(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
             uint64_t height) {
  level_4(i, q, binned_i, binned_q, width, height);
  for (uint64_t y = 0; y < height; y += 8) {
    for (uint64_t x = 0; x < width; x += 8) {
      const uint64_t at = y * width + x;
      const StepSums sums = step_sums(i, q, width, at, 8);
      Row row_i, row_q;
      whole_block_values(sums, 3, binned_i[at], binned_q[at], row_i, row_q);
      store_rows(binned_i, binned_q, width, at, 8, row_i, row_q);
    }
  }
}

// Level 16 takes the blocks of a block row in chunks, as plain binning at
// factor 16 does; each block's fallback is read before any row of the chunk
// is written.
void level_16(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
              uint64_t height) {
  level_8(i, q, binned_i, binned_q, width, height);
  for_each_16x16_chunk(i, q, binned_i, binned_q, width, height,
                       [&](const StepSums& sums, uint64_t top_left, Row& row_i, Row& row_q) {
                         whole_block_values(sums, 4, binned_i[top_left], binned_q[top_left], row_i, row_q);
                       });
}

// The kernels of every factor, for bin_with (binning_rules.h).
const FactorKernels kKernels = {&level_2, &level_4, &level_8, &level_16};
