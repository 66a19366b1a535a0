// Advanced SIMD pieces shared by the binning kernels (*_neon.cpp only), the
// counterparts of the x86 ones: row loads, column-pair sums in 32-bit lanes,
// the saturation and range tests, the spreading of 32-bit block values to
// 16-bit output samples, and the loops over the rows of a step.
#pragma once

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>

#include "common/lanes_neon.h"

namespace tofkern::binning::vectors {

using neon::wrapping_add;

inline int16x8_t load8(const int16_t* p) { return vld1q_s16(p); }
inline void store8(int16_t* p, int16x8_t v) { vst1q_s16(p, v); }

// Eight samples added in adjacent pairs, widened: lane j holds columns 2j + 2j+1.
inline int32x4_t column_pair_sums(int16x8_t samples) { return vpaddlq_s16(samples); }

// 16-bit lanes equal to the saturation code.
inline uint16x8_t saturated_samples(int16x8_t samples) { return vceqq_s16(samples, vdupq_n_s16(32767)); }

// 32-bit lanes whose bin does not fit int16.
inline uint32x4_t out_of_int16_range(int32x4_t bins) {
  return vorrq_u32(vcltq_s32(bins, vdupq_n_s32(-32768)), vcgtq_s32(bins, vdupq_n_s32(32767)));
}

// Blocks a step rejects: a saturated sample or a bin outside int16. Whole
// 32-bit lanes, so once spread they select 16-bit samples as well.
inline uint32x4_t rejected_blocks(uint32x4_t saturated_blocks, int32x4_t bins_i, int32x4_t bins_q) {
  return vorrq_u32(saturated_blocks, vorrq_u32(out_of_int16_range(bins_i), out_of_int16_range(bins_q)));
}
inline uint16x8_t as_16(uint32x4_t mask) { return vreinterpretq_u16_u32(mask); }

// The low 16 bits of every 32-bit lane in both of its 16-bit halves.
inline int16x8_t spread_to_16(int32x4_t values) {
  const int16x8_t halves = vreinterpretq_s16_s32(values);
  return vtrn1q_s16(halves, halves);
}

// Every lane the sum of all four 32-bit lanes.
inline int32x4_t sum_all_lanes(int32x4_t v) { return vdupq_n_s32(vaddvq_s32(v)); }

// Column-pair sums of two 4-column blocks (lanes 0, 1 block 0; lanes 2, 3
// block 1) to (b0, b0, b1, b1): each block covers one 64-bit lane, four columns.
inline int32x4_t four_column_block_sums(int32x4_t pair_sums) {
  const int32x4_t blocks = vpaddq_s32(pair_sums, pair_sums);  // b0 b1 b0 b1
  return vzip1q_s32(blocks, blocks);
}

// All ones where any 16-bit flag is set in the register, else zero.
inline uint32x4_t any_flag_in_register(uint16x8_t flags) { return vdupq_n_u32(vmaxvq_u16(flags) != 0 ? ~0u : 0u); }

// All ones in the 64-bit lanes (4-column blocks) holding any flag.
inline uint32x4_t any_flag_per_64(uint16x8_t flags) {
  const uint64x2_t f = vreinterpretq_u64_u16(flags);
  return vreinterpretq_u32_u64(vtstq_u64(f, f));
}

// All ones in the 32-bit lanes (2-column blocks) holding any flag.
inline uint32x4_t any_flag_per_32(uint16x8_t flags) {
  const uint32x4_t f = vreinterpretq_u32_u16(flags);
  return vtstq_u32(f, f);
}

struct StepSums {
  int32x4_t i = vdupq_n_s32(0);
  int32x4_t q = vdupq_n_s32(0);
  uint16x8_t saturated = vdupq_n_u16(0);

  void add_row(int16x8_t row_i, int16x8_t row_q) {
    i = wrapping_add(i, column_pair_sums(row_i));
    q = wrapping_add(q, column_pair_sums(row_q));
    saturated = vorrq_u16(saturated, vorrq_u16(saturated_samples(row_i), saturated_samples(row_q)));
  }
};

inline StepSums step_sums(const int16_t* i, const int16_t* q, uint64_t width, uint64_t at, uint64_t rows) {
  StepSums sums;
  for (uint64_t r = 0; r < rows; ++r) sums.add_row(load8(i + at + r * width), load8(q + at + r * width));
  return sums;
}

inline void store_rows(int16_t* binned_i, int16_t* binned_q, uint64_t width, uint64_t at, uint64_t rows,
                       int16x8_t row_i, int16x8_t row_q) {
  for (uint64_t r = 0; r < rows; ++r) {
    store8(binned_i + at + r * width, row_i);
    store8(binned_q + at + r * width, row_q);
  }
}

// Factor 16 takes the blocks of a block row in chunks, as the x86 kernels do;
// every block of a chunk is read in full before any of it is written.
constexpr uint64_t kBlocksPerChunk = 32;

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
      int16x8_t rows_i[kBlocksPerChunk], rows_q[kBlocksPerChunk];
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
