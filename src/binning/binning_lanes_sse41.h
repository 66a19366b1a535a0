// The SSE4.1 operations of the binning kernels (simd sources only): row
// loads, column-pair sums in 32-bit lanes, the saturation and range tests, the
// spreading of 32-bit block values to 16-bit output samples; then the steps
// written once for the four-lane levels (binning_steps.h).
#pragma once

#include <smmintrin.h>

#include <algorithm>
#include <cstdint>

#include "common/lanes_sse41.h"

namespace tofkern::binning::vectors {

using lanes::load8;
using lanes::store8;

// The lanes the steps of binning_steps.h and the kernels of binning_body.h
// and avoiding_saturation_body.h hold: eight samples of a row, four 32-bit
// sums, 32-bit lane masks of the blocks, 16-bit flags.
using Row = __m128i;
using Sums = __m128i;
using BlockMask = __m128i;
using Flags = __m128i;

inline __m128i all_ones() { return _mm_set1_epi32(-1); }
inline Sums zero_sums() { return _mm_setzero_si128(); }
inline Flags no_flags() { return _mm_setzero_si128(); }
inline Sums add_sums(Sums a, Sums b) { return _mm_add_epi32(a, b); }
inline Flags either_flag(Flags a, Flags b) { return _mm_or_si128(a, b); }
inline Sums splat_sums(int32_t v) { return _mm_set1_epi32(v); }
inline Row splat_row(int16_t v) { return _mm_set1_epi16(v); }
template <int kShift>
inline Sums shift_right(Sums v) {
  return _mm_srai_epi32(v, kShift);
}
inline Sums shift_right(Sums v, unsigned shift) { return _mm_sra_epi32(v, _mm_cvtsi32_si128(static_cast<int>(shift))); }
// `when_rejected` in the lanes of the rejected blocks, else `otherwise`: the
// masks are whole 32-bit lanes, so they select 16-bit samples as well.
inline Row select(BlockMask rejected, Row when_rejected, Row otherwise) {
  return _mm_blendv_epi8(otherwise, when_rejected, rejected);
}
inline Sums select_sums(BlockMask rejected, Sums when_rejected, Sums otherwise) {
  return _mm_blendv_epi8(otherwise, when_rejected, rejected);
}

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

// The sample at the top-left pixel of each 4-column block (samples 0 and 4 of
// the row) repeated over its four columns.
inline Row top_left_of_each_4(Row row) {
  const __m128i first = _mm_and_si128(row, _mm_set_epi64x(0xFFFF, 0xFFFF));
  return _mm_or_si128(_mm_or_si128(first, _mm_slli_epi64(first, 16)),
                      _mm_or_si128(_mm_slli_epi64(first, 32), _mm_slli_epi64(first, 48)));
}

#include "binning/binning_steps.h"

}  // namespace tofkern::binning::vectors
