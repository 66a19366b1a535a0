// Vector pieces shared by the binning kernels (simd sources only): row loads,
// column-pair sums in 32-bit lanes, the saturation and range tests, the
// spreading of 32-bit block values to 16-bit output samples, and the loops
// over the rows of a step that plain binning and binning avoiding saturation
// share.
#pragma once

#include <smmintrin.h>

#include <algorithm>
#include <cstdint>

#include "common/lanes_sse41.h"

namespace tofkern::binning::vectors {

using lanes::load8;
using lanes::store8;

inline __m128i all_ones() { return _mm_set1_epi32(-1); }

// Eight samples sign-extended to 32 bits and added in adjacent pairs: lane j
// holds columns 2j + 2j+1. A multiply-add by ones forms exactly these sums
// (each product is the sample itself, the pair sum fits 32 bits) in one
// instruction instead of two interleaves, two shifts and a horizontal add.
inline __m128i column_pair_sums(__m128i samples) { return _mm_madd_epi16(samples, _mm_set1_epi16(1)); }

// 16-bit lanes equal to the saturation code.
inline __m128i saturated_samples(__m128i samples) { return _mm_cmpeq_epi16(samples, lanes::iq_saturated_lanes()); }

// 32-bit lanes whose bin does not fit int16.
inline __m128i out_of_int16_range(__m128i bins) {
  return _mm_or_si128(_mm_cmplt_epi32(bins, _mm_set1_epi32(INT16_MIN)),
                      _mm_cmpgt_epi32(bins, _mm_set1_epi32(INT16_MAX)));
}

// Blocks a step rejects: a saturated sample or a bin outside int16. The masks
// are whole 32-bit lanes, so once spread they select 16-bit samples as well.
inline __m128i rejected_blocks(__m128i saturated_blocks, __m128i bins_i, __m128i bins_q) {
  return _mm_or_si128(saturated_blocks, _mm_or_si128(out_of_int16_range(bins_i), out_of_int16_range(bins_q)));
}

// The low 16 bits of every 32-bit lane in both of its 16-bit halves.
inline __m128i spread_to_16(__m128i values) {
  const __m128i low = _mm_and_si128(values, _mm_set1_epi32(0xFFFF));
  return _mm_or_si128(low, _mm_slli_epi32(low, 16));
}

// Every lane the sum of all four 32-bit lanes.
inline __m128i sum_all_lanes(__m128i v) {
  const __m128i pairs = _mm_hadd_epi32(v, v);
  return _mm_hadd_epi32(pairs, pairs);
}

// The column-pair sums of a step of two 4-column blocks (lanes 0 and 1 belong
// to block 0, lanes 2 and 3 to block 1) reduced to block sums: one horizontal
// add gives (b0, b1, b0, b1); reordered to (b0, b0, b1, b1), each block covers
// one 64-bit lane, four columns.
inline __m128i four_column_block_sums(__m128i pair_sums) {
  return _mm_shuffle_epi32(_mm_hadd_epi32(pair_sums, pair_sums), _MM_SHUFFLE(3, 1, 2, 0));
}

// All ones where any 16-bit flag is set in the register, else zero.
inline __m128i any_flag_in_register(__m128i flags) {
  return _mm_testz_si128(flags, flags) ? _mm_setzero_si128() : all_ones();
}

// All ones in the 64-bit lanes (4-column blocks) holding any flag.
inline __m128i any_flag_per_64(__m128i flags) {
  return _mm_xor_si128(_mm_cmpeq_epi64(flags, _mm_setzero_si128()), all_ones());
}

// All ones in the 32-bit lanes (2-column blocks) holding any flag.
inline __m128i any_flag_per_32(__m128i flags) {
  return _mm_xor_si128(_mm_cmpeq_epi32(flags, _mm_setzero_si128()), all_ones());
}

// The block sums of one step: I and Q column-pair sums over the step's rows,
// and the OR of their saturation flags.
struct StepSums {
  __m128i i = _mm_setzero_si128();
  __m128i q = _mm_setzero_si128();
  __m128i saturated = _mm_setzero_si128();

  void add_row(__m128i row_i, __m128i row_q) {
    i = _mm_add_epi32(i, column_pair_sums(row_i));
    q = _mm_add_epi32(q, column_pair_sums(row_q));
    saturated = _mm_or_si128(saturated, _mm_or_si128(saturated_samples(row_i), saturated_samples(row_q)));
  }
};

// The sums of `rows` rows of eight samples starting at index `at`.
inline StepSums step_sums(const int16_t* i, const int16_t* q, uint64_t width, uint64_t at, uint64_t rows) {
  StepSums sums;
  for (uint64_t r = 0; r < rows; ++r) sums.add_row(load8(i + at + r * width), load8(q + at + r * width));
  return sums;
}

// One row vector per plane stored into `rows` rows starting at index `at`.
inline void store_rows(int16_t* binned_i, int16_t* binned_q, uint64_t width, uint64_t at, uint64_t rows, __m128i row_i,
                       __m128i row_q) {
  for (uint64_t r = 0; r < rows; ++r) {
    store8(binned_i + at + r * width, row_i);
    store8(binned_q + at + r * width, row_q);
  }
}

// Factor 16 takes the blocks of a block row in chunks, row by row across the
// chunk: sixteen rows of four planes at once are more streams than the
// hardware prefetches well. Every block of a chunk is still read in full
// before any of it is written. A lane sums 64 samples at most, far inside
// 32 bits.
constexpr uint64_t kBlocksPerChunk = 32;

// Runs one factor-16 pass: for every chunk, sums its blocks, asks
// `block_rows(sums, top_left, row_i, row_q)` for each block's row vectors (the
// block's top-left pixel at index `top_left`), then stores them to both halves
// of the block's sixteen rows.
template <typename BlockRows>
void for_each_16x16_chunk(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
                          uint64_t height, BlockRows block_rows) {
  for (uint64_t y = 0; y < height; y += 16) {
    for (uint64_t x0 = 0; x0 < width; x0 += 16 * kBlocksPerChunk) {
      const uint64_t top_left = y * width + x0;
      const uint64_t blocks = std::min<uint64_t>(kBlocksPerChunk, (width - x0) / 16);
      StepSums sums[kBlocksPerChunk];
      for (uint64_t r = 0; r < 16; ++r) {
        const uint64_t row = top_left + r * width;
        for (uint64_t b = 0; b < blocks; ++b) {
          const uint64_t at = row + b * 16;
          sums[b].add_row(load8(i + at), load8(q + at));
          sums[b].add_row(load8(i + at + 8), load8(q + at + 8));
        }
      }
      __m128i rows_i[kBlocksPerChunk], rows_q[kBlocksPerChunk];
      for (uint64_t b = 0; b < blocks; ++b) block_rows(sums[b], top_left + b * 16, rows_i[b], rows_q[b]);
      for (uint64_t r = 0; r < 16; ++r) {
        const uint64_t row = top_left + r * width;
        for (uint64_t b = 0; b < blocks; ++b) {
          const uint64_t at = row + b * 16;
          store8(binned_i + at, rows_i[b]);
          store8(binned_q + at, rows_q[b]);
          store8(binned_i + at + 8, rows_i[b]);
          store8(binned_q + at + 8, rows_q[b]);
        }
      }
    }
  }
}

// A block rule of binning.h (plain, or avoiding saturation) for one block.
using BlockRule = void (*)(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
                           uint64_t top_left, uint64_t side, unsigned shift);

// Columns past the last whole step of eight (factors 2 and 4 only) take the
// scalar block rule, block by block.
inline void finish_row(BlockRule rule, const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q,
                       uint64_t width, uint64_t row_start, uint64_t side, unsigned shift) {
  for (uint64_t x = width / 8 * 8; x < width; x += side)
    rule(i, q, binned_i, binned_q, width, row_start + x, side, shift);
}

}  // namespace tofkern::binning::vectors
