// Vector pieces shared by the binning kernels (simd sources only): row loads,
// column-pair sums in 32-bit lanes, the saturation and range tests, and the
// spreading of 32-bit block values to 16-bit output samples.
#pragma once

#include <smmintrin.h>

#include <cstdint>

namespace tofkern::binning::vectors {

inline __m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store8(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline __m128i all_ones() { return _mm_set1_epi32(-1); }

// Eight samples sign-extended to 32 bits and added in adjacent pairs: lane j
// holds columns 2j + 2j+1. A multiply-add by ones forms exactly these sums
// (each product is the sample itself, the pair sum fits 32 bits) in one
// instruction instead of two interleaves, two shifts and a horizontal add.
inline __m128i column_pair_sums(__m128i samples) { return _mm_madd_epi16(samples, _mm_set1_epi16(1)); }

// 16-bit lanes equal to the saturation code.
inline __m128i saturated_samples(__m128i samples) { return _mm_cmpeq_epi16(samples, _mm_set1_epi16(32767)); }

// 32-bit lanes whose bin does not fit int16.
inline __m128i out_of_int16_range(__m128i bins) {
  return _mm_or_si128(_mm_cmplt_epi32(bins, _mm_set1_epi32(-32768)), _mm_cmpgt_epi32(bins, _mm_set1_epi32(32767)));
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

}  // namespace tofkern::binning::vectors
