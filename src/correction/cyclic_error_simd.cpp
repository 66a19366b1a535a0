// SSE4.1 four-term cyclic error correction without library calls: 2phi is
// reduced on the integer phase to within a quarter turn of zero, sine and
// cosine come from fixed Taylor polynomials and 4phi from the double-angle
// formulas. Rounding is to nearest with ties to even, and only -32768..-32763
// pass unchanged (-32762 is corrected), so results can differ from the scalar
// form by one count.
#include <smmintrin.h>

#include "common/blocks.h"
#include "common/encodings.h"
#include "common/lanes_simd.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"

namespace tofkern::correction {
namespace {

struct Coefficients {
  __m128 c0, c1, c2, c3;
};

// Correction in counts of four lanes, from the reduced double angle r (counts
// within a quarter turn of zero) and the sign of its cosine.
inline __m128i correction_of_four(__m128i r32, __m128 cos_sign, const Coefficients& c) {
  const __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(r32), _mm_set1_ps(kRadiansPerCount));
  const __m128 x2 = _mm_mul_ps(x, x);
  const __m128 x3 = _mm_mul_ps(x2, x);
  const __m128 x5 = _mm_mul_ps(x3, x2);
  const __m128 x7 = _mm_mul_ps(x5, x2);
  const __m128 x9 = _mm_mul_ps(x7, x2);
  const __m128 x4 = _mm_mul_ps(x2, x2);
  const __m128 x6 = _mm_mul_ps(x4, x2);
  const __m128 x8 = _mm_mul_ps(x6, x2);

  __m128 sn = _mm_add_ps(x, _mm_mul_ps(x3, _mm_set1_ps(-0.16666667f)));
  sn = _mm_add_ps(sn, _mm_mul_ps(x5, _mm_set1_ps(0.008333333f)));
  sn = _mm_add_ps(sn, _mm_mul_ps(x7, _mm_set1_ps(-0.00019841269f)));
  sn = _mm_add_ps(sn, _mm_mul_ps(x9, _mm_set1_ps(2.7557319e-6f)));

  __m128 cs = _mm_add_ps(_mm_mul_ps(x2, _mm_set1_ps(-0.5f)), _mm_set1_ps(1.0f));
  cs = _mm_add_ps(cs, _mm_mul_ps(x4, _mm_set1_ps(0.041666668f)));
  cs = _mm_add_ps(cs, _mm_mul_ps(x6, _mm_set1_ps(-0.0013888889f)));
  cs = _mm_add_ps(cs, _mm_mul_ps(x8, _mm_set1_ps(2.4801588e-5f)));
  cs = _mm_mul_ps(cos_sign, cs);

  const __m128 cos4 = _mm_sub_ps(_mm_mul_ps(cs, cs), _mm_mul_ps(sn, sn));
  const __m128 sin4 = _mm_mul_ps(_mm_add_ps(sn, sn), cs);

  __m128 s = _mm_add_ps(_mm_mul_ps(cs, c.c0), _mm_mul_ps(sn, c.c1));
  s = _mm_add_ps(_mm_mul_ps(cos4, c.c2), s);
  s = _mm_add_ps(s, _mm_mul_ps(sin4, c.c3));
  const __m128 counts = _mm_round_ps(_mm_mul_ps(s, _mm_set1_ps(kCountsPerRadian)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm_cvttps_epi32(counts);
}

}  // namespace

void cyclic_error_correction_sse41(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                   uint64_t count) {
  const Coefficients c{_mm_set1_ps(coefficients[0]), _mm_set1_ps(coefficients[1]), _mm_set1_ps(coefficients[2]),
                       _mm_set1_ps(coefficients[3])};
  const __m128i mask = lanes::phase_mask_lanes();
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  const __m128 plus_one = _mm_set1_ps(1.0f);
  const __m128 minus_one = _mm_set1_ps(-1.0f);
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const __m128i p = lanes::load_unaligned(phase + k);
    const __m128i is_code = _mm_cmpgt_epi16(lanes::highest_passing_code_lanes(), p);

    // 2phi in counts, reduced to one turn, then to |r| <= 8192 by
    // sin(pi - a) = sin a, cos(pi - a) = -cos a.
    const __m128i d = _mm_and_si128(_mm_add_epi16(p, p), mask);
    const __m128i second_quarter_on = _mm_cmpgt_epi16(d, _mm_set1_epi16(8191));
    const __m128i last_quarter = _mm_cmpgt_epi16(d, _mm_set1_epi16(24575));
    const __m128i middle = _mm_andnot_si128(last_quarter, second_quarter_on);
    __m128i r = _mm_blendv_epi8(d, _mm_sub_epi16(_mm_set1_epi16(16384), d), middle);
    r = _mm_blendv_epi8(r, _mm_sub_epi16(d, _mm_set1_epi16(static_cast<int16_t>(0x8000))), last_quarter);

    const __m128i middle_low = _mm_cvtepi16_epi32(middle);
    const __m128i middle_high = _mm_cvtepi16_epi32(_mm_srli_si128(middle, 8));
    const __m128 sign_low = _mm_blendv_ps(plus_one, minus_one, _mm_castsi128_ps(middle_low));
    const __m128 sign_high = _mm_blendv_ps(plus_one, minus_one, _mm_castsi128_ps(middle_high));
    const __m128i d_low = correction_of_four(_mm_cvtepi16_epi32(r), sign_low, c);
    const __m128i d_high = correction_of_four(_mm_cvtepi16_epi32(_mm_srli_si128(r, 8)), sign_high, c);
    const __m128i d16 = _mm_packus_epi32(_mm_and_si128(d_low, low16), _mm_and_si128(d_high, low16));

    const __m128i corrected = _mm_and_si128(_mm_add_epi16(p, d16), mask);
    lanes::store_streaming(corrected_phase + k, _mm_blendv_epi8(corrected, p, is_code));
  }
}

}  // namespace tofkern::correction
