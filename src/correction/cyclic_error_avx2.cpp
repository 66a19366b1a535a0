// AVX2 four-term cyclic error correction: the SSE4.1 body's reduction,
// polynomials and rounding on sixteen pixels. The 16-bit lanes widen within
// each 128-bit half (unpack and shift) and pack back the same way.
#include <immintrin.h>

#include "common/encodings.h"
#include "common/lanes_avx2.h"
#include "common/wide_steps.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"

namespace tofkern::correction {
namespace {

// Each member repeats one coefficient in all eight lanes: c0 and c1 weight the cosine and sine of
// 2phi, c2 and c3 those of 4phi.
struct Coefficients {
  __m256 c0, c1, c2, c3;
};

// Takes 2phi already folded to within 8192 counts of zero, because the short Taylor polynomials
// are accurate only near zero. Products and sums stay separate operations in the SSE4.1 order; a
// fused multiply-add would round once instead of twice and could move a result across a rounding
// boundary.
inline __m256i correction_of_eight(__m256i r32, __m256 cos_sign, const Coefficients& c) {
  const __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(r32), _mm256_set1_ps(kRadiansPerCount));
  const __m256 x2 = _mm256_mul_ps(x, x);
  const __m256 x3 = _mm256_mul_ps(x2, x);
  const __m256 x5 = _mm256_mul_ps(x3, x2);
  const __m256 x7 = _mm256_mul_ps(x5, x2);
  const __m256 x9 = _mm256_mul_ps(x7, x2);
  const __m256 x4 = _mm256_mul_ps(x2, x2);
  const __m256 x6 = _mm256_mul_ps(x4, x2);
  const __m256 x8 = _mm256_mul_ps(x6, x2);

  __m256 sn = _mm256_add_ps(x, _mm256_mul_ps(x3, _mm256_set1_ps(-0.16666667f)));
  sn = _mm256_add_ps(sn, _mm256_mul_ps(x5, _mm256_set1_ps(0.008333333f)));
  sn = _mm256_add_ps(sn, _mm256_mul_ps(x7, _mm256_set1_ps(-0.00019841269f)));
  sn = _mm256_add_ps(sn, _mm256_mul_ps(x9, _mm256_set1_ps(2.7557319e-6f)));

  __m256 cs = _mm256_add_ps(_mm256_mul_ps(x2, _mm256_set1_ps(-0.5f)), _mm256_set1_ps(1.0f));
  cs = _mm256_add_ps(cs, _mm256_mul_ps(x4, _mm256_set1_ps(0.041666668f)));
  cs = _mm256_add_ps(cs, _mm256_mul_ps(x6, _mm256_set1_ps(-0.0013888889f)));
  cs = _mm256_add_ps(cs, _mm256_mul_ps(x8, _mm256_set1_ps(2.4801588e-5f)));
  // Folding a to pi - a keeps the sine but negates the cosine, so only cs needs the sign. It must
  // be applied before the double-angle formulas, since sin4 depends on it.
  cs = _mm256_mul_ps(cos_sign, cs);

  // With sn and cs belonging to 2phi, cs*cs - sn*sn is cos 4phi and 2*sn*cs is sin 4phi, so no
  // second reduction is needed.
  const __m256 cos4 = _mm256_sub_ps(_mm256_mul_ps(cs, cs), _mm256_mul_ps(sn, sn));
  const __m256 sin4 = _mm256_mul_ps(_mm256_add_ps(sn, sn), cs);

  __m256 s = _mm256_add_ps(_mm256_mul_ps(cs, c.c0), _mm256_mul_ps(sn, c.c1));
  s = _mm256_add_ps(_mm256_mul_ps(cos4, c.c2), s);
  s = _mm256_add_ps(s, _mm256_mul_ps(sin4, c.c3));
  const __m256 counts = _mm256_round_ps(_mm256_mul_ps(s, _mm256_set1_ps(kCountsPerRadian)),
                                        _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // The value is already integral, so truncation only changes its type. A sum outside the 32-bit
  // range, or a NaN, becomes 0x80000000, whose low 16 bits are zero: the pixel then gets no
  // correction beyond the final mask.
  return _mm256_cvttps_epi32(counts);
}

// Sign-extended 32-bit lanes of the low and high four 16-bit lanes of each half.
inline __m256i widen_low(__m256i v) { return _mm256_srai_epi32(_mm256_unpacklo_epi16(v, v), 16); }
// Both operands are v, so each 32-bit lane holds the value twice and the arithmetic shift leaves
// it sign-extended. The low form yields pixels 0-3 and 8-11, the high form 4-7 and 12-15.
inline __m256i widen_high(__m256i v) { return _mm256_srai_epi32(_mm256_unpackhi_epi16(v, v), 16); }

}  // namespace

void cyclic_error_correction_avx2(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                  uint64_t count) {
  const Coefficients c{_mm256_set1_ps(coefficients[0]), _mm256_set1_ps(coefficients[1]),
                       _mm256_set1_ps(coefficients[2]), _mm256_set1_ps(coefficients[3])};
  const __m256i mask = _mm256_set1_epi16(kPhaseMask);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256 plus_one = _mm256_set1_ps(1.0f);
  const __m256 minus_one = _mm256_set1_ps(-1.0f);
  x86::for_wide_steps<16>(
      count, corrected_phase, sizeof(int16_t),
      [&](uint64_t first, uint64_t n) {
        // Stretches outside the sixteen-pixel steps go to the SSE4.1 body with both pointers moved
        // by the same offset, so each result stays at its pixel's index.
        cyclic_error_correction_sse41(phase + first, corrected_phase + first, coefficients, n);
      },
      [&](uint64_t k) {
        const __m256i p = x86::load256(phase + k);
        // The comparison is strict: -32762 itself is not a code here and is corrected, as in the
        // SSE4.1 body.
        const __m256i is_code = _mm256_cmpgt_epi16(x86::highest_passing_code_lanes_256(), p);
        // Doubling may wrap in 16 bits without harm, because the mask keeps the angle within one
        // turn: 20000 doubles to 40000 and leaves 7232.
        const __m256i d = _mm256_and_si256(_mm256_add_epi16(p, p), mask);
        const __m256i second_quarter_on = _mm256_cmpgt_epi16(d, _mm256_set1_epi16(8191));
        const __m256i last_quarter = _mm256_cmpgt_epi16(d, _mm256_set1_epi16(24575));
        const __m256i middle = _mm256_andnot_si256(last_quarter, second_quarter_on);
        // The middle half turn is mirrored about 16384: p = 5000 gives d = 10000 and r = 6384,
        // with a negative cosine.
        __m256i r = _mm256_blendv_epi8(d, _mm256_sub_epi16(_mm256_set1_epi16(16384), d), middle);
        // Subtracting 0x8000 takes off a whole turn by 16-bit wrap: d = 30000 becomes -2768. Sine
        // and cosine are unchanged, so this quarter needs no sign.
        r = _mm256_blendv_epi8(r, _mm256_sub_epi16(d, _mm256_set1_epi16(static_cast<int16_t>(0x8000))), last_quarter);

        const __m256 sign_low = _mm256_blendv_ps(plus_one, minus_one, _mm256_castsi256_ps(widen_low(middle)));
        const __m256 sign_high = _mm256_blendv_ps(plus_one, minus_one, _mm256_castsi256_ps(widen_high(middle)));
        const __m256i d_low = correction_of_eight(widen_low(r), sign_low, c);
        const __m256i d_high = correction_of_eight(widen_high(r), sign_high, c);
        // packus clamps negative lanes to zero, so the low 16 bits are isolated first: -3 becomes
        // 0xFFFD, survives the pack and still subtracts 3 in the wrapping add.
        const __m256i d16 = _mm256_packus_epi32(_mm256_and_si256(d_low, low16), _mm256_and_si256(d_high, low16));

        const __m256i corrected = _mm256_and_si256(_mm256_add_epi16(p, d16), mask);
        x86::stream_or_store(corrected_phase + k, _mm256_blendv_epi8(corrected, p, is_code));
      });
}

}  // namespace tofkern::correction
