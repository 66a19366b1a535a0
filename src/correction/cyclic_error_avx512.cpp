// AVX-512 four-term cyclic error correction: the AVX2 body at twice the width.
// No estimate is involved; the rounding is roundscale to nearest, ties to
// even, the same rounding as _mm_round_ps.
#include <immintrin.h>

#include "common/encodings.h"
#include "common/lanes_avx512.h"
#include "common/wide_steps.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"

namespace tofkern::correction {
namespace {

// The four series weights, each repeated across sixteen lanes so that one multiplication serves
// all pixels of a half.
struct Coefficients {
  __m512 c0, c1, c2, c3;
};

// Expects r32 within -8192..8192 and cos_sign as +1 or -1 per lane. The operation order matches
// the narrower bodies, which matters because they finish the same buffer: a different grouping of
// the sums could make neighbouring pixels disagree by a count.
inline __m512i correction_of_sixteen(__m512i r32, __m512 cos_sign, const Coefficients& c) {
  const __m512 x = _mm512_mul_ps(_mm512_cvtepi32_ps(r32), _mm512_set1_ps(kRadiansPerCount));
  const __m512 x2 = _mm512_mul_ps(x, x);
  const __m512 x3 = _mm512_mul_ps(x2, x);
  const __m512 x5 = _mm512_mul_ps(x3, x2);
  const __m512 x7 = _mm512_mul_ps(x5, x2);
  const __m512 x9 = _mm512_mul_ps(x7, x2);
  const __m512 x4 = _mm512_mul_ps(x2, x2);
  const __m512 x6 = _mm512_mul_ps(x4, x2);
  const __m512 x8 = _mm512_mul_ps(x6, x2);

  // Odd powers up to x9 with the factors -1/3!, 1/5!, -1/7! and 1/9!, added from the largest term
  // down. The cosine below uses the even powers in the same way.
  __m512 sn = _mm512_add_ps(x, _mm512_mul_ps(x3, _mm512_set1_ps(-0.16666667f)));
  sn = _mm512_add_ps(sn, _mm512_mul_ps(x5, _mm512_set1_ps(0.008333333f)));
  sn = _mm512_add_ps(sn, _mm512_mul_ps(x7, _mm512_set1_ps(-0.00019841269f)));
  sn = _mm512_add_ps(sn, _mm512_mul_ps(x9, _mm512_set1_ps(2.7557319e-6f)));

  __m512 cs = _mm512_add_ps(_mm512_mul_ps(x2, _mm512_set1_ps(-0.5f)), _mm512_set1_ps(1.0f));
  cs = _mm512_add_ps(cs, _mm512_mul_ps(x4, _mm512_set1_ps(0.041666668f)));
  cs = _mm512_add_ps(cs, _mm512_mul_ps(x6, _mm512_set1_ps(-0.0013888889f)));
  cs = _mm512_add_ps(cs, _mm512_mul_ps(x8, _mm512_set1_ps(2.4801588e-5f)));
  cs = _mm512_mul_ps(cos_sign, cs);

  const __m512 cos4 = _mm512_sub_ps(_mm512_mul_ps(cs, cs), _mm512_mul_ps(sn, sn));
  const __m512 sin4 = _mm512_mul_ps(_mm512_add_ps(sn, sn), cs);

  __m512 s = _mm512_add_ps(_mm512_mul_ps(cs, c.c0), _mm512_mul_ps(sn, c.c1));
  s = _mm512_add_ps(_mm512_mul_ps(cos4, c.c2), s);
  s = _mm512_add_ps(s, _mm512_mul_ps(sin4, c.c3));
  // The upper four bits of the roundscale immediate give the number of fraction bits to keep; they
  // are zero here, so the result is a whole number of counts.
  const __m512 counts = _mm512_roundscale_ps(_mm512_mul_ps(s, _mm512_set1_ps(kCountsPerRadian)),
                                             _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm512_cvttps_epi32(counts);
}

// The unpack works inside each 128-bit quarter, so this returns pixels 0-3, 8-11, 16-19 and 24-27,
// not the first sixteen. The pack in the main step interleaves by quarters too and restores the
// order; replacing only one of the two would shuffle pixels.
inline __m512i widen_low(__m512i v) { return _mm512_srai_epi32(_mm512_unpacklo_epi16(v, v), 16); }
inline __m512i widen_high(__m512i v) { return _mm512_srai_epi32(_mm512_unpackhi_epi16(v, v), 16); }

}  // namespace

void cyclic_error_correction_avx512(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                    uint64_t count) {
  const Coefficients c{_mm512_set1_ps(coefficients[0]), _mm512_set1_ps(coefficients[1]),
                       _mm512_set1_ps(coefficients[2]), _mm512_set1_ps(coefficients[3])};
  const __m512i mask = _mm512_set1_epi16(kPhaseMask);
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  const __m512 plus_one = _mm512_set1_ps(1.0f);
  const __m512 minus_one = _mm512_set1_ps(-1.0f);
  x86::for_wide_steps<32>(
      count, corrected_phase, sizeof(int16_t),
      [&](uint64_t first, uint64_t n) {
        // The AVX2 body takes what the 32-pixel steps leave and may in turn call the SSE4.1 one.
        cyclic_error_correction_avx2(phase + first, corrected_phase + first, coefficients, n);
      },
      [&](uint64_t k) {
        const __m512i p = x86::load512(phase + k);
        // A set bit marks a pixel below -32762 that must come out unchanged. It is used only at
        // the store, so codes still run through the arithmetic and their results are dropped.
        const __mmask32 is_code = _mm512_cmpgt_epi16_mask(_mm512_set1_epi16(kHighestPassingCode), p);
        const __m512i d = _mm512_and_si512(_mm512_add_epi16(p, p), mask);
        const __mmask32 last_quarter = _mm512_cmpgt_epi16_mask(d, _mm512_set1_epi16(24575));
        // Taking the last quarter out makes the two masks disjoint, so each lane is folded at most
        // once. For example d = 24575 is still middle and gives r = -8191, while d = 24576 gives
        // -8192 by the turn subtraction.
        const __mmask32 middle = static_cast<__mmask32>(_mm512_cmpgt_epi16_mask(d, _mm512_set1_epi16(8191)) &
                                                        ~last_quarter);
        // Lanes outside the mask keep d, which is already within range for the first quarter.
        __m512i r = _mm512_mask_sub_epi16(d, middle, _mm512_set1_epi16(16384), d);
        r = _mm512_mask_sub_epi16(r, last_quarter, d, _mm512_set1_epi16(static_cast<int16_t>(0x8000)));

        // The mask is expanded to lanes of 0 or -1 so that it passes through the same widening as
        // r. Cutting the 32 mask bits into two halves would pair signs with the wrong pixels,
        // because the unpack order is not sequential.
        const __m512i middle16 = _mm512_movm_epi16(middle);
        const __m512 sign_low = _mm512_mask_blend_ps(_mm512_movepi32_mask(widen_low(middle16)), plus_one, minus_one);
        const __m512 sign_high = _mm512_mask_blend_ps(_mm512_movepi32_mask(widen_high(middle16)), plus_one, minus_one);
        const __m512i d_low = correction_of_sixteen(widen_low(r), sign_low, c);
        const __m512i d_high = correction_of_sixteen(widen_high(r), sign_high, c);
        // Clearing the upper halves keeps the unsigned saturation from acting, so negative
        // corrections arrive as their two's complement low 16 bits.
        const __m512i d16 = _mm512_packus_epi32(_mm512_and_si512(d_low, low16), _mm512_and_si512(d_high, low16));

        // The mask wraps the sum into one turn: p = 10 with a correction of -30 gives 32748.
        const __m512i corrected = _mm512_and_si512(_mm512_add_epi16(p, d16), mask);
        x86::stream_or_store(corrected_phase + k, _mm512_mask_mov_epi16(corrected, is_code, p));
      });
}

}  // namespace tofkern::correction
