// AVX2 plain binning: the SSE4.1 kernels' steps sixteen columns wide. Every
// reduction stays within a 128-bit half (madd, hadd and shuffles work per
// half), so each half holds the blocks of its eight columns exactly as the
// SSE4.1 step does; factor 16 adds the two halves. Columns past the last
// sixteen take one SSE4.1 step of eight, then the scalar block rule, as in the
// SSE4.1 body. Every block is read in full before it is written: the call may
// run in place. Sums are integers: the bins are the SSE4.1 bins.
#include <immintrin.h>

#include <algorithm>

#include "binning/binning.h"
#include "binning/binning_lanes_sse41.h"
#include "binning/binning_levels.h"
#include "binning/binning_rules.h"
#include "common/encodings.h"
#include "common/lanes_avx2.h"

namespace tofkern::binning {
namespace {

inline __m256i load16(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store16(int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline __m256i all_ones() { return _mm256_set1_epi32(-1); }

struct WideSums {
  __m256i i = _mm256_setzero_si256();
  __m256i q = _mm256_setzero_si256();
  __m256i saturated = _mm256_setzero_si256();

  void add_row(__m256i row_i, __m256i row_q) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i code = x86::iq_saturated_lanes_256();
    i = _mm256_add_epi32(i, _mm256_madd_epi16(row_i, ones));
    q = _mm256_add_epi32(q, _mm256_madd_epi16(row_q, ones));
    saturated = _mm256_or_si256(saturated,
                                _mm256_or_si256(_mm256_cmpeq_epi16(row_i, code), _mm256_cmpeq_epi16(row_q, code)));
  }
};

inline WideSums wide_sums(const int16_t* i, const int16_t* q, uint64_t width, uint64_t at, uint64_t rows) {
  WideSums sums;
  for (uint64_t r = 0; r < rows; ++r) sums.add_row(load16(i + at + r * width), load16(q + at + r * width));
  return sums;
}

inline void store_rows(int16_t* binned_i, int16_t* binned_q, uint64_t width, uint64_t at, uint64_t rows, __m256i row_i,
                       __m256i row_q) {
  for (uint64_t r = 0; r < rows; ++r) {
    store16(binned_i + at + r * width, row_i);
    store16(binned_q + at + r * width, row_q);
  }
}

inline __m256i out_of_int16_range(__m256i bins) {
  return _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(-32768), bins),
                         _mm256_cmpgt_epi32(bins, _mm256_set1_epi32(32767)));
}

inline __m256i spread_to_16(__m256i values) {
  const __m256i low = _mm256_and_si256(values, _mm256_set1_epi32(0xFFFF));
  return _mm256_or_si256(low, _mm256_slli_epi32(low, 16));
}

struct RowValues {
  __m256i i, q;
};
inline RowValues block_values(__m256i bins_i, __m256i bins_q, __m256i saturated_blocks) {
  const __m256i rejected = _mm256_or_si256(saturated_blocks,
                                           _mm256_or_si256(out_of_int16_range(bins_i), out_of_int16_range(bins_q)));
  const __m256i code = _mm256_set1_epi32(kIqSaturated);
  return {spread_to_16(_mm256_blendv_epi8(bins_i, code, rejected)),
          spread_to_16(_mm256_blendv_epi8(bins_q, code, rejected))};
}

inline __m256i any_flag_per_32(__m256i flags) {
  return _mm256_xor_si256(_mm256_cmpeq_epi32(flags, _mm256_setzero_si256()), all_ones());
}
inline __m256i any_flag_per_64(__m256i flags) {
  return _mm256_xor_si256(_mm256_cmpeq_epi64(flags, _mm256_setzero_si256()), all_ones());
}
// All ones in each 128-bit half holding any flag.
inline __m256i any_flag_per_128(__m256i flags) {
  const __m256i clear64 = _mm256_cmpeq_epi64(flags, _mm256_setzero_si256());
  const __m256i clear128 = _mm256_and_si256(clear64, _mm256_shuffle_epi32(clear64, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm256_xor_si256(clear128, all_ones());
}

// Per half: (b0, b0, b1, b1) from the column-pair sums of two 4-column blocks.
inline __m256i four_column_block_sums(__m256i pair_sums) {
  return _mm256_shuffle_epi32(_mm256_hadd_epi32(pair_sums, pair_sums), _MM_SHUFFLE(3, 1, 2, 0));
}
// Per half: every lane the sum of the half's four lanes.
inline __m256i sum_each_half(__m256i v) {
  const __m256i pairs = _mm256_hadd_epi32(v, v);
  return _mm256_hadd_epi32(pairs, pairs);
}
// Every lane the sum of all eight lanes.
inline __m256i sum_all_lanes(__m256i v) {
  const __m256i halves = sum_each_half(v);
  return _mm256_add_epi32(halves, _mm256_permute2x128_si256(halves, halves, 1));
}

// The SSE4.1 step of eight columns at index `at` for factors 2 and 4, when a
// row leaves eight to fifteen columns after its wide steps.
inline void narrow_step(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
                        uint64_t at, uint64_t factor) {
  const vectors::StepSums sums = vectors::step_sums(i, q, width, at, factor);
  __m128i bins_i, bins_q, saturated;
  if (factor == 2) {
    bins_i = _mm_srai_epi32(sums.i, 1);
    bins_q = _mm_srai_epi32(sums.q, 1);
    saturated = vectors::any_flag_per_32(sums.saturated);
  } else {
    bins_i = _mm_srai_epi32(vectors::four_column_block_sums(sums.i), 2);
    bins_q = _mm_srai_epi32(vectors::four_column_block_sums(sums.q), 2);
    saturated = vectors::any_flag_per_64(sums.saturated);
  }
  const __m128i rejected = vectors::rejected_blocks(saturated, bins_i, bins_q);
  const __m128i code = _mm_set1_epi32(kIqSaturated);
  vectors::store_rows(binned_i, binned_q, width, at, factor,
                      vectors::spread_to_16(_mm_blendv_epi8(bins_i, code, rejected)),
                      vectors::spread_to_16(_mm_blendv_epi8(bins_q, code, rejected)));
}

template <uint64_t Factor>
void bin_by_2_or_4(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
                   uint64_t height) {
  constexpr unsigned shift = Factor == 2 ? 1 : 2;
  for (uint64_t y = 0; y < height; y += Factor) {
    const uint64_t row_start = y * width;
    uint64_t x = 0;
    for (; x + 16 <= width; x += 16) {
      const uint64_t at = row_start + x;
      const WideSums sums = wide_sums(i, q, width, at, Factor);
      RowValues values;
      if (Factor == 2) {
        values = block_values(_mm256_srai_epi32(sums.i, shift), _mm256_srai_epi32(sums.q, shift),
                              any_flag_per_32(sums.saturated));
      } else {
        values = block_values(_mm256_srai_epi32(four_column_block_sums(sums.i), shift),
                              _mm256_srai_epi32(four_column_block_sums(sums.q), shift),
                              any_flag_per_64(sums.saturated));
      }
      store_rows(binned_i, binned_q, width, at, Factor, values.i, values.q);
    }
    if (x + 8 <= width) narrow_step(i, q, binned_i, binned_q, width, row_start + x, Factor);
    vectors::finish_row(&bin_block, i, q, binned_i, binned_q, width, row_start, Factor, shift);
  }
}

// Factor 8: two 8 x 8 blocks a step, one per half. A width that is a multiple
// of 8 but not of 16 ends with one SSE4.1 step.
void bin_by_8(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
              uint64_t height) {
  for (uint64_t y = 0; y < height; y += 8) {
    uint64_t x = 0;
    for (; x + 16 <= width; x += 16) {
      const uint64_t at = y * width + x;
      const WideSums sums = wide_sums(i, q, width, at, 8);
      const RowValues values = block_values(_mm256_srai_epi32(sum_each_half(sums.i), 3),
                                            _mm256_srai_epi32(sum_each_half(sums.q), 3),
                                            any_flag_per_128(sums.saturated));
      store_rows(binned_i, binned_q, width, at, 8, values.i, values.q);
    }
    if (x < width) {
      const uint64_t at = y * width + x;
      const vectors::StepSums sums = vectors::step_sums(i, q, width, at, 8);
      const __m128i bins_i = _mm_srai_epi32(vectors::sum_all_lanes(sums.i), 3);
      const __m128i bins_q = _mm_srai_epi32(vectors::sum_all_lanes(sums.q), 3);
      const __m128i rejected = vectors::rejected_blocks(vectors::any_flag_in_register(sums.saturated), bins_i, bins_q);
      const __m128i code = _mm_set1_epi32(kIqSaturated);
      vectors::store_rows(binned_i, binned_q, width, at, 8,
                          vectors::spread_to_16(_mm_blendv_epi8(bins_i, code, rejected)),
                          vectors::spread_to_16(_mm_blendv_epi8(bins_q, code, rejected)));
    }
  }
}

// Factor 16: one block a step, one 256-bit row each, the blocks of a block row
// in chunks as in the SSE4.1 body.
void bin_by_16(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
               uint64_t height) {
  constexpr uint64_t chunk = vectors::kBlocksPerChunk;
  for (uint64_t y = 0; y < height; y += 16) {
    for (uint64_t x0 = 0; x0 < width; x0 += 16 * chunk) {
      const uint64_t top_left = y * width + x0;
      const uint64_t blocks = std::min<uint64_t>(chunk, (width - x0) / 16);
      WideSums sums[chunk];
      for (uint64_t r = 0; r < 16; ++r) {
        const uint64_t row = top_left + r * width;
        for (uint64_t b = 0; b < blocks; ++b) sums[b].add_row(load16(i + row + b * 16), load16(q + row + b * 16));
      }
      __m256i rows_i[chunk], rows_q[chunk];
      for (uint64_t b = 0; b < blocks; ++b) {
        const __m256i saturated = _mm256_testz_si256(sums[b].saturated, sums[b].saturated) ? _mm256_setzero_si256()
                                                                                           : all_ones();
        const RowValues values = block_values(_mm256_srai_epi32(sum_all_lanes(sums[b].i), 4),
                                              _mm256_srai_epi32(sum_all_lanes(sums[b].q), 4), saturated);
        rows_i[b] = values.i;
        rows_q[b] = values.q;
      }
      for (uint64_t r = 0; r < 16; ++r) {
        const uint64_t row = top_left + r * width;
        for (uint64_t b = 0; b < blocks; ++b) {
          store16(binned_i + row + b * 16, rows_i[b]);
          store16(binned_q + row + b * 16, rows_q[b]);
        }
      }
    }
  }
}

}  // namespace

void i_and_q_binning_avx2(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t factor,
                          uint64_t width, uint64_t height) {
  static const FactorKernels kernels = {&bin_by_2_or_4<2>, &bin_by_2_or_4<4>, &bin_by_8, &bin_by_16};
  bin_with(kernels, i, q, binned_i, binned_q, factor, width, height);
}

}  // namespace tofkern::binning
