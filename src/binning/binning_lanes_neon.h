// The Advanced SIMD operations of the binning kernels (*_neon.cpp only), the
// counterparts of the SSE4.1 ones: row loads, column-pair sums in 32-bit
// lanes, the saturation and range tests, the spreading of 32-bit block values
// to 16-bit output samples; then the steps written once for the four-lane
// levels (binning_steps.h).
#pragma once

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>

#include "common/lanes_neon.h"

namespace tofkern::binning::vectors {

using neon::wrapping_add;

// The lanes the steps of binning_steps.h and the kernels of binning_body.h
// and avoiding_saturation_body.h hold: eight samples of a row, four 32-bit
// sums, 32-bit lane masks of the blocks, 16-bit flags.
using Row = int16x8_t;
using Sums = int32x4_t;
using BlockMask = uint32x4_t;
using Flags = uint16x8_t;

inline Row load8(const int16_t* p) { return vld1q_s16(p); }
inline void store8(int16_t* p, Row v) { vst1q_s16(p, v); }
inline Sums zero_sums() { return vdupq_n_s32(0); }
inline Flags no_flags() { return vdupq_n_u16(0); }
inline Sums add_sums(Sums a, Sums b) { return wrapping_add(a, b); }
inline Flags either_flag(Flags a, Flags b) { return vorrq_u16(a, b); }
inline Sums splat_sums(int32_t v) { return vdupq_n_s32(v); }
inline Row splat_row(int16_t v) { return vdupq_n_s16(v); }
template <int kShift>
inline Sums shift_right(Sums v) {
  return vshrq_n_s32(v, kShift);
}
inline Sums shift_right(Sums v, unsigned shift) { return vshlq_s32(v, vdupq_n_s32(-static_cast<int32_t>(shift))); }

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

// `when_rejected` in the lanes of the rejected blocks, else `otherwise`.
inline Row select(BlockMask rejected, Row when_rejected, Row otherwise) {
  return vbslq_s16(as_16(rejected), when_rejected, otherwise);
}
inline Sums select_sums(BlockMask rejected, Sums when_rejected, Sums otherwise) {
  return vbslq_s32(rejected, when_rejected, otherwise);
}

// The samples at the top-left pixels of the two 4-column blocks (0 and 4),
// each repeated over its four columns.
inline Row top_left_of_each_4(Row row) { return vcombine_s16(vdup_laneq_s16(row, 0), vdup_laneq_s16(row, 4)); }

#include "binning/binning_steps.h"

}  // namespace tofkern::binning::vectors
