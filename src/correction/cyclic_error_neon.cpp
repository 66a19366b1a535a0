// Advanced SIMD four-term cyclic error correction: the reduction, Taylor
// polynomials, double-angle formulas and rounding (to nearest, ties to even)
// of the x86 body, operation for operation, so the bytes are the x86 ones.
#include "common/blocks.h"
#include "common/encodings.h"
#include "common/lanes_neon.h"
#include "correction/correction.h"

namespace tofkern::correction {
namespace {

using namespace neon;

struct Coefficients {
  float32x4_t c0, c1, c2, c3;
};

inline float32x4_t mul(float32x4_t a, float32x4_t b) { return vmulq_f32(a, b); }
inline float32x4_t add(float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }
inline float32x4_t splat(float v) { return vdupq_n_f32(v); }

// Correction in counts of four lanes, from the reduced double angle r (counts
// within a quarter turn of zero) and the sign of its cosine.
inline int32x4_t correction_of_four(int32x4_t r32, float32x4_t cos_sign, const Coefficients& c) {
  const float32x4_t x = mul(vcvtq_f32_s32(r32), splat(kRadiansPerCount));
  const float32x4_t x2 = mul(x, x);
  const float32x4_t x3 = mul(x2, x);
  const float32x4_t x5 = mul(x3, x2);
  const float32x4_t x7 = mul(x5, x2);
  const float32x4_t x9 = mul(x7, x2);
  const float32x4_t x4 = mul(x2, x2);
  const float32x4_t x6 = mul(x4, x2);
  const float32x4_t x8 = mul(x6, x2);

  float32x4_t sn = add(x, mul(x3, splat(-0.16666667f)));
  sn = add(sn, mul(x5, splat(0.008333333f)));
  sn = add(sn, mul(x7, splat(-0.00019841269f)));
  sn = add(sn, mul(x9, splat(2.7557319e-6f)));

  float32x4_t cs = add(mul(x2, splat(-0.5f)), splat(1.0f));
  cs = add(cs, mul(x4, splat(0.041666668f)));
  cs = add(cs, mul(x6, splat(-0.0013888889f)));
  cs = add(cs, mul(x8, splat(2.4801588e-5f)));
  cs = mul(cos_sign, cs);

  const float32x4_t cos4 = vsubq_f32(mul(cs, cs), mul(sn, sn));
  const float32x4_t sin4 = mul(add(sn, sn), cs);

  float32x4_t s = add(mul(cs, c.c0), mul(sn, c.c1));
  s = add(mul(cos4, c.c2), s);
  s = add(s, mul(sin4, c.c3));
  return truncate_to_int32(vrndnq_f32(mul(s, splat(kCountsPerRadian))));
}

}  // namespace

void cyclic_error_correction_simd(const int16_t* phase, int16_t* corrected_phase, const float* coefficients,
                                  uint64_t count) {
  const Coefficients c{splat(coefficients[0]), splat(coefficients[1]), splat(coefficients[2]), splat(coefficients[3])};
  const int16x8_t mask = splat16(kPhaseMask);
  const float32x4_t plus_one = splat(1.0f);
  const float32x4_t minus_one = splat(-1.0f);
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const int16x8_t p = load8(phase + k);
    const uint16x8_t is_code = vcgtq_s16(splat16(-32762), p);

    // 2phi in counts, reduced to one turn, then to |r| <= 8192 by
    // sin(pi - a) = sin a, cos(pi - a) = -cos a.
    const int16x8_t d = vandq_s16(wrapping_add(p, p), mask);
    const uint16x8_t second_quarter_on = vcgtq_s16(d, splat16(8191));
    const uint16x8_t last_quarter = vcgtq_s16(d, splat16(24575));
    const uint16x8_t middle = vbicq_u16(second_quarter_on, last_quarter);
    int16x8_t r = select(middle, wrapping_sub(splat16(16384), d), d);
    r = select(last_quarter, wrapping_sub(d, splat16(static_cast<int16_t>(0x8000))), r);

    const int16x8_t middle_s = vreinterpretq_s16_u16(middle);
    const uint32x4_t middle_low = vreinterpretq_u32_s32(vmovl_s16(vget_low_s16(middle_s)));
    const uint32x4_t middle_high = vreinterpretq_u32_s32(vmovl_high_s16(middle_s));
    const float32x4_t sign_low = select(middle_low, minus_one, plus_one);
    const float32x4_t sign_high = select(middle_high, minus_one, plus_one);
    const int32x4_t d_low = correction_of_four(vmovl_s16(vget_low_s16(r)), sign_low, c);
    const int32x4_t d_high = correction_of_four(vmovl_high_s16(r), sign_high, c);
    const int16x8_t d16 = narrow_low_halves(d_low, d_high);

    const int16x8_t corrected = vandq_s16(wrapping_add(p, d16), mask);
    store8(corrected_phase + k, select(is_code, p, corrected));
  }
}

}  // namespace tofkern::correction
