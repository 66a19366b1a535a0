// SSE4.1 plain binning: a dispatcher and one kernel per factor. Each step
// loads rows of eight samples, forms 32-bit column-pair sums, reduces them to
// block sums with horizontal adds, shifts, blends rejected blocks to 32767 and
// spreads the 32-bit block values back over the 16-bit samples of every row.
// Every block is read in full before it is written, so the call may run in
// place.
#include <algorithm>

#include "binning/binning.h"
#include "binning/vectors.h"

namespace tofkern::binning {
namespace {

using namespace vectors;

// Block values of a step: the shifted sums, or 32767 where the block holds the
// saturation code (`saturated_blocks`) or either bin leaves the int16 range.
// Returns the 16-bit row vectors of both planes.
struct RowValues {
  __m128i i, q;
};
inline RowValues block_values(__m128i bins_i, __m128i bins_q, __m128i saturated_blocks) {
  const __m128i rejected =
      _mm_or_si128(saturated_blocks, _mm_or_si128(out_of_int16_range(bins_i), out_of_int16_range(bins_q)));
  const __m128i code = _mm_set1_epi32(32767);
  return {spread_to_16(_mm_blendv_epi8(bins_i, code, rejected)), spread_to_16(_mm_blendv_epi8(bins_q, code, rejected))};
}

inline void store_rows(int16_t* binned_i, int16_t* binned_q, uint64_t width, uint64_t at, uint64_t rows,
                       RowValues values) {
  for (uint64_t r = 0; r < rows; ++r) {
    store8(binned_i + at + r * width, values.i);
    store8(binned_q + at + r * width, values.q);
  }
}

// Columns past the last whole step of eight (factors 2 and 4 only) take the
// scalar block rule, block by block.
inline void finish_row(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
                       uint64_t row_start, uint64_t factor, unsigned shift) {
  for (uint64_t x = width / 8 * 8; x < width; x += factor)
    bin_block(i, q, binned_i, binned_q, width, row_start + x, factor, shift);
}

// Factor 2: a step is 8 columns by 2 rows, four blocks, one 32-bit lane each.
void bin_by_2(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
              uint64_t height) {
  for (uint64_t y = 0; y < height; y += 2) {
    const uint64_t row_start = y * width;
    for (uint64_t x = 0; x + 8 <= width; x += 8) {
      const uint64_t at = row_start + x;
      StepSums sums;
      sums.add_row(load8(i + at), load8(q + at));
      sums.add_row(load8(i + at + width), load8(q + at + width));
      const RowValues values = block_values(_mm_srai_epi32(sums.i, 1), _mm_srai_epi32(sums.q, 1),
                                            any_flag_per_32(sums.saturated));
      store_rows(binned_i, binned_q, width, at, 2, values);
    }
    finish_row(i, q, binned_i, binned_q, width, row_start, 2, 1);
  }
}

// Factor 4: a step is 8 columns by 4 rows, two blocks. One more horizontal add
// gives the block sums (b0, b1, b0, b1); reordered to (b0, b0, b1, b1) each
// block covers one 64-bit lane, four columns.
void bin_by_4(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
              uint64_t height) {
  for (uint64_t y = 0; y < height; y += 4) {
    const uint64_t row_start = y * width;
    for (uint64_t x = 0; x + 8 <= width; x += 8) {
      const uint64_t at = row_start + x;
      StepSums sums;
      for (uint64_t r = 0; r < 4; ++r) sums.add_row(load8(i + at + r * width), load8(q + at + r * width));
      const __m128i blocks_i = _mm_shuffle_epi32(_mm_hadd_epi32(sums.i, sums.i), _MM_SHUFFLE(3, 1, 2, 0));
      const __m128i blocks_q = _mm_shuffle_epi32(_mm_hadd_epi32(sums.q, sums.q), _MM_SHUFFLE(3, 1, 2, 0));
      const RowValues values = block_values(_mm_srai_epi32(blocks_i, 2), _mm_srai_epi32(blocks_q, 2),
                                            any_flag_per_64(sums.saturated));
      store_rows(binned_i, binned_q, width, at, 4, values);
    }
    finish_row(i, q, binned_i, binned_q, width, row_start, 4, 2);
  }
}

// Factor 8: a step is one 8 x 8 block; the column-pair sums of its rows
// accumulate in one vector per plane and reduce once.
void bin_by_8(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
              uint64_t height) {
  for (uint64_t y = 0; y < height; y += 8) {
    for (uint64_t x = 0; x < width; x += 8) {
      const uint64_t at = y * width + x;
      StepSums sums;
      for (uint64_t r = 0; r < 8; ++r) sums.add_row(load8(i + at + r * width), load8(q + at + r * width));
      const RowValues values = block_values(_mm_srai_epi32(sum_all_lanes(sums.i), 3),
                                            _mm_srai_epi32(sum_all_lanes(sums.q), 3),
                                            any_flag_in_register(sums.saturated));
      store_rows(binned_i, binned_q, width, at, 8, values);
    }
  }
}

// Factor 16: a step is one 16 x 16 block, each row as two halves of eight.
// A lane sums 64 samples at most, far inside 32 bits. Sixteen rows of four
// planes at once are more streams than the hardware prefetches well, so the
// blocks of a block row are taken in chunks, row by row across the chunk:
// every block of a chunk is still read in full before any of it is written.
constexpr uint64_t kBlocksPerChunk = 32;

void bin_by_16(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
               uint64_t height) {
  for (uint64_t y = 0; y < height; y += 16) {
    for (uint64_t x0 = 0; x0 < width; x0 += 16 * kBlocksPerChunk) {
      const uint64_t blocks = std::min<uint64_t>(kBlocksPerChunk, (width - x0) / 16);
      StepSums sums[kBlocksPerChunk];
      for (uint64_t r = 0; r < 16; ++r) {
        const uint64_t row = (y + r) * width + x0;
        for (uint64_t b = 0; b < blocks; ++b) {
          const uint64_t at = row + b * 16;
          sums[b].add_row(load8(i + at), load8(q + at));
          sums[b].add_row(load8(i + at + 8), load8(q + at + 8));
        }
      }
      RowValues values[kBlocksPerChunk];
      for (uint64_t b = 0; b < blocks; ++b)
        values[b] = block_values(_mm_srai_epi32(sum_all_lanes(sums[b].i), 4),
                                 _mm_srai_epi32(sum_all_lanes(sums[b].q), 4), any_flag_in_register(sums[b].saturated));
      for (uint64_t r = 0; r < 16; ++r) {
        const uint64_t row = (y + r) * width + x0;
        for (uint64_t b = 0; b < blocks; ++b) {
          const uint64_t at = row + b * 16;
          store8(binned_i + at, values[b].i);
          store8(binned_q + at, values[b].q);
          store8(binned_i + at + 8, values[b].i);
          store8(binned_q + at + 8, values[b].q);
        }
      }
    }
  }
}

}  // namespace

void i_and_q_binning_simd(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t factor,
                          uint64_t width, uint64_t height) {
  if (!blocks_tile_frame(factor, width, height)) return;
  switch (factor) {
    case 2: bin_by_2(i, q, binned_i, binned_q, width, height); break;
    case 4: bin_by_4(i, q, binned_i, binned_q, width, height); break;
    case 8: bin_by_8(i, q, binned_i, binned_q, width, height); break;
    case 16: bin_by_16(i, q, binned_i, binned_q, width, height); break;
    default: break;  // factor 1 and factors above 16 are not served
  }
}

}  // namespace tofkern::binning
