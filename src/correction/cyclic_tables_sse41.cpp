// Phasor evaluation of the twelve-harmonic forward table: no library calls.
// Cosine and sine of four consecutive phases ride on rotating phasors (a block
// phasor stepping 256 counts, lane phasors stepping 4), the harmonics come
// from the first by products, and since the series repeats every turn only
// the upper half is evaluated. The recurrences accumulate rounding error, so
// entries can differ from the scalar evaluation where a value lies close to a
// half count.
#include <smmintrin.h>

#include "common/encodings.h"
#include "correction/correction.h"
#include "correction/cyclic_table_rules.h"

namespace tofkern::correction {
namespace {

// Harmonics by the angle-sum formulas: c_2m = c_m c_m - s_m s_m,
// s_2m = (2 c_m) s_m, c_m+n = c_m c_n - s_m s_n, s_m+n = c_m s_n + s_m c_n.
struct Harmonic {
  __m128 c, s;
};
inline Harmonic square(const Harmonic& h) {
  return {_mm_sub_ps(_mm_mul_ps(h.c, h.c), _mm_mul_ps(h.s, h.s)), _mm_mul_ps(_mm_add_ps(h.c, h.c), h.s)};
}

// Series of four lanes, from the first harmonic, summed from the left.
inline __m128 series(const Harmonic& h1, const __m128* a, const __m128* b) {
  Harmonic h[13];
  h[1] = h1;
  for (int k = 2; k <= 12; ++k) {
    if (k % 2 == 0) {
      h[k] = square(h[k / 2]);
    } else {
      // k = m + n with m = (k + 1) / 2 and n = (k - 1) / 2.
      const Harmonic& m = h[(k + 1) / 2];
      const Harmonic& n = h[(k - 1) / 2];
      h[k] = {_mm_sub_ps(_mm_mul_ps(m.c, n.c), _mm_mul_ps(m.s, n.s)),
              _mm_add_ps(_mm_mul_ps(m.c, n.s), _mm_mul_ps(m.s, n.c))};
    }
  }
  __m128 s = _mm_mul_ps(a[0], h[1].c);
  s = _mm_add_ps(s, _mm_mul_ps(b[0], h[1].s));
  for (int k = 2; k <= 12; ++k) {
    s = _mm_add_ps(s, _mm_mul_ps(a[k - 1], h[k].c));
    s = _mm_add_ps(s, _mm_mul_ps(b[k - 1], h[k].s));
  }
  return s;
}

void forward_table_phasor(int16_t* forward, const float* coefficients) {
  __m128 a[12], b[12];
  for (int k = 0; k < 12; ++k) {
    a[k] = _mm_set1_ps(coefficients[2 * k]);
    b[k] = _mm_set1_ps(coefficients[2 * k + 1]);
  }
  const __m128 lane_cos = _mm_setr_ps(1.0f, 1.0f, 0.99999994f, 0.9999998f);
  const __m128 lane_sin = _mm_setr_ps(0.0f, 0.0001917476f, 0.00038349518f, 0.00057524274f);
  const __m128 step_cos = _mm_set1_ps(0.9999997f), step_sin = _mm_set1_ps(0.0007669903f);
  const __m128 half = _mm_set1_ps(0.5f), minus_half = _mm_set1_ps(-0.5f);
  const __m128i turn = _mm_set1_epi32(32768);
  float cb = 1.0f, sb = 0.0f;
  for (int block = 0; block < 128; ++block) {
    const __m128 cb4 = _mm_set1_ps(cb), sb4 = _mm_set1_ps(sb);
    __m128 sin_l = _mm_add_ps(_mm_mul_ps(cb4, lane_sin), _mm_mul_ps(sb4, lane_cos));
    __m128 cos_l = _mm_sub_ps(_mm_mul_ps(cb4, lane_cos), _mm_mul_ps(sb4, lane_sin));
    for (int group = 0; group < 64; ++group) {
      const int p = block * 256 + group * 4;
      const __m128i p4 = _mm_add_epi32(_mm_set1_epi32(p), _mm_setr_epi32(0, 1, 2, 3));
      const __m128 s = series({cos_l, sin_l}, a, b);
      // The phase itself enters in counts; halves round away from zero.
      const __m128 v = _mm_add_ps(_mm_mul_ps(s, _mm_set1_ps(kCountsPerRadian)), _mm_cvtepi32_ps(p4));
      const __m128 rounded = _mm_add_ps(v, _mm_blendv_ps(minus_half, half, _mm_cmpgt_ps(v, _mm_setzero_ps())));
      const __m128i upper = _mm_cvttps_epi32(rounded);
      const __m128i lower = _mm_add_epi32(upper, turn);
      // Low 16 bits of each lane: entries of p and of p - 32768.
      const __m128i low16 = _mm_set1_epi32(0xFFFF);
      const __m128i packed = _mm_packus_epi32(_mm_and_si128(upper, low16), _mm_and_si128(lower, low16));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(forward + 32768 + p), packed);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(forward + p), _mm_srli_si128(packed, 8));
      const __m128 next_sin = _mm_add_ps(_mm_mul_ps(sin_l, step_cos), _mm_mul_ps(cos_l, step_sin));
      cos_l = _mm_sub_ps(_mm_mul_ps(cos_l, step_cos), _mm_mul_ps(sin_l, step_sin));
      sin_l = next_sin;
    }
    const float next_cb = cb * 0.99879545f - sb * 0.049067676f;
    sb = sb * 0.99879545f + cb * 0.049067676f;
    cb = next_cb;
  }
}

}  // namespace

void generate_direct_cyclic_error_12_harmonics_lut_simd(int16_t* lut, const float* coefficients) {
  build_direct_table(lut, coefficients, forward_table_phasor);
}

void generate_indirect_cyclic_error_12_harmonics_lut_simd(int16_t* lut, const float* coefficients) {
  build_indirect_table(lut, coefficients, forward_table_phasor);
}

}  // namespace tofkern::correction
