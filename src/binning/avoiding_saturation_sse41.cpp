// SSE4.1 binning avoiding saturation. Factor N runs the levels 2, 4, ..., N as
// chained kernels, each a full pass over the frame: the kernel of a level first
// runs the one below it, then bins the input planes again at its own size. A
// block whose bin is rejected (a sample of 32767 or a bin outside int16) takes
// the value the previous level left at its top-left pixel; at level 2 the
// pixels keep their own input pairs. Every level reads the input planes after
// the previous one wrote the outputs, so outputs must not overlap inputs.
#include "binning/binning.h"
#include "binning/binning_lanes_sse41.h"
#include "binning/binning_rules.h"

namespace tofkern::binning {
namespace {

using namespace vectors;

// Level 2: 8 columns by 2 rows; a rejected block keeps the input rows, so each
// of the two rows gets its own blend.
void level_2(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
             uint64_t height) {
  for (uint64_t y = 0; y < height; y += 2) {
    const uint64_t row_start = y * width;
    for (uint64_t x = 0; x + 8 <= width; x += 8) {
      const uint64_t at = row_start + x;
      const __m128i top_i = load8(i + at), top_q = load8(q + at);
      const __m128i bottom_i = load8(i + at + width), bottom_q = load8(q + at + width);
      StepSums sums;
      sums.add_row(top_i, top_q);
      sums.add_row(bottom_i, bottom_q);
      const __m128i bins_i = _mm_srai_epi32(sums.i, 1);
      const __m128i bins_q = _mm_srai_epi32(sums.q, 1);
      const __m128i rejected = rejected_blocks(any_flag_per_32(sums.saturated), bins_i, bins_q);
      const __m128i values_i = spread_to_16(bins_i), values_q = spread_to_16(bins_q);
      store8(binned_i + at, _mm_blendv_epi8(values_i, top_i, rejected));
      store8(binned_q + at, _mm_blendv_epi8(values_q, top_q, rejected));
      store8(binned_i + at + width, _mm_blendv_epi8(values_i, bottom_i, rejected));
      store8(binned_q + at + width, _mm_blendv_epi8(values_q, bottom_q, rejected));
    }
    finish_row(&bin_block_avoiding_saturation, i, q, binned_i, binned_q, width, row_start, 2, 1);
  }
}

// The sample at the top-left pixel of each 4-column block (samples 0 and 4 of
// the row) repeated over its four columns.
inline __m128i top_left_of_each_4(__m128i row) {
  const __m128i first = _mm_and_si128(row, _mm_set_epi64x(0xFFFF, 0xFFFF));
  return _mm_or_si128(_mm_or_si128(first, _mm_slli_epi64(first, 16)),
                      _mm_or_si128(_mm_slli_epi64(first, 32), _mm_slli_epi64(first, 48)));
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
      const __m128i bins_i = _mm_srai_epi32(four_column_block_sums(sums.i), 2);
      const __m128i bins_q = _mm_srai_epi32(four_column_block_sums(sums.q), 2);
      const __m128i rejected = rejected_blocks(any_flag_per_64(sums.saturated), bins_i, bins_q);
      const __m128i fallback_i = top_left_of_each_4(load8(binned_i + at));
      const __m128i fallback_q = top_left_of_each_4(load8(binned_q + at));
      store_rows(binned_i, binned_q, width, at, 4, _mm_blendv_epi8(spread_to_16(bins_i), fallback_i, rejected),
                 _mm_blendv_epi8(spread_to_16(bins_q), fallback_q, rejected));
    }
    finish_row(&bin_block_avoiding_saturation, i, q, binned_i, binned_q, width, row_start, 4, 2);
  }
}

// One whole block per step (levels 8 and 16): the block's value is its bin, or
// the previous level's output at its top-left pixel, broadcast.
inline void whole_block_values(const StepSums& sums, unsigned shift, int16_t fallback_i, int16_t fallback_q,
                               __m128i& row_i, __m128i& row_q) {
  const __m128i bins_i = _mm_sra_epi32(sum_all_lanes(sums.i), _mm_cvtsi32_si128(static_cast<int>(shift)));
  const __m128i bins_q = _mm_sra_epi32(sum_all_lanes(sums.q), _mm_cvtsi32_si128(static_cast<int>(shift)));
  const __m128i rejected = rejected_blocks(any_flag_in_register(sums.saturated), bins_i, bins_q);
  row_i = _mm_blendv_epi8(spread_to_16(bins_i), _mm_set1_epi16(fallback_i), rejected);
  row_q = _mm_blendv_epi8(spread_to_16(bins_q), _mm_set1_epi16(fallback_q), rejected);
}

void level_8(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
             uint64_t height) {
  level_4(i, q, binned_i, binned_q, width, height);
  for (uint64_t y = 0; y < height; y += 8) {
    for (uint64_t x = 0; x < width; x += 8) {
      const uint64_t at = y * width + x;
      const StepSums sums = step_sums(i, q, width, at, 8);
      __m128i row_i, row_q;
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
                       [&](const StepSums& sums, uint64_t top_left, __m128i& row_i, __m128i& row_q) {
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
