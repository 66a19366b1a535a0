// Advanced SIMD I and Q to phase and confidence: eight pixels a block, no
// branches, the arithmetic of the x86 body. The ratio min/max comes from the
// processor's reciprocal estimate refined by Newton-Raphson steps; Arm's
// estimate is not x86's, so a phase can differ from the x86 simd one, and
// from the scalar one by one count at most, like the x86 body. Confidence and
// every code are exact.
#include "common/blocks.h"
#include "common/lanes_neon.h"
#include "phase/arctangent_rules.h"
#include "phase/phase.h"

namespace tofkern::phase {
namespace {

using namespace neon;

const ArctangentCoefficients& simd_coefficients() {
  static const ArctangentCoefficients coefficients = make_arctangent_coefficients();
  return coefficients;
}

struct Polynomial {
  float32x4_t c0, c1, c2, c3, c4;
};

// Octant angle t for four lanes of magnitudes. max = 0 (I = Q = 0) makes the
// ratio NaN, which truncates to the most negative int32: low half 0.
inline int32x4_t octant_angle(uint32x4_t max32, uint32x4_t min32, const Polynomial& c) {
  const float32x4_t max_f = vcvtq_f32_s32(vreinterpretq_s32_u32(max32));
  const float32x4_t min_f = vcvtq_f32_s32(vreinterpretq_s32_u32(min32));
  // Arm's estimate holds about 8 bits where x86's holds 12: one more
  // Newton-Raphson step first (plain multiplies, no fused step).
  const float32x4_t e0 = vrecpeq_f32(max_f);
  const float32x4_t e = vmulq_f32(e0, vsubq_f32(vdupq_n_f32(2.0f), vmulq_f32(e0, max_f)));
  const float32x4_t r = vmulq_f32(vmulq_f32(vsubq_f32(vdupq_n_f32(2.0f), vmulq_f32(e, max_f)), e), min_f);
  const float32x4_t s = vmulq_f32(r, r);
  float32x4_t p = vsubq_f32(c.c3, vmulq_f32(s, c.c4));
  p = vsubq_f32(c.c2, vmulq_f32(s, p));
  p = vsubq_f32(c.c1, vmulq_f32(s, p));
  p = vsubq_f32(c.c0, vmulq_f32(s, p));
  p = vmulq_f32(r, p);
  return truncate_to_int32(p);
}

}  // namespace

void i_and_q_to_phase_and_confidence_simd(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                          int16_t threshold, uint64_t count) {
  const ArctangentCoefficients& coefficients = simd_coefficients();
  const Polynomial c{vdupq_n_f32(coefficients.c0), vdupq_n_f32(coefficients.c1), vdupq_n_f32(coefficients.c2),
                     vdupq_n_f32(coefficients.c3), vdupq_n_f32(coefficients.c4)};
  const int16x8_t threshold8 = vdupq_n_s16(threshold);
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const int16x8_t in_i = vld1q_s16(i + k);
    const int16x8_t in_q = vld1q_s16(q + k);

    // Magnitudes as unsigned 16-bit lanes: |-32768| is 0x8000 = 32768.
    const uint16x8_t a = vreinterpretq_u16_s16(vabsq_s16(in_i));
    const uint16x8_t b_mag = vreinterpretq_u16_s16(vabsq_s16(in_q));

    const uint16x8_t sentinel = vorrq_u16(vceqq_s16(in_i, splat16(32765)), vceqq_s16(in_q, splat16(32765)));
    const uint16x8_t saturated = vorrq_u16(vceqq_s16(in_i, splat16(32767)), vceqq_s16(in_q, splat16(32767)));

    // a + b <= 65536 saturates at 65535 and is then clamped to 32767.
    uint16x8_t conf = vminq_u16(vqaddq_u16(a, b_mag), vdupq_n_u16(32767));
    conf = vbicq_u16(conf, vorrq_u16(sentinel, saturated));
    vst1q_u16(reinterpret_cast<uint16_t*>(confidence + k), conf);
    const uint16x8_t weak = vcgtq_s16(threshold8, vreinterpretq_s16_u16(conf));

    const uint16x8_t max16 = vmaxq_u16(a, b_mag);
    const uint16x8_t min16 = vminq_u16(a, b_mag);
    const uint16x8_t b_greater = vmvnq_u16(vceqq_u16(max16, a));
    const uint16x8_t i_negative = vcltzq_s16(in_i);
    const uint16x8_t q_positive = vcgtzq_s16(in_q);

    const int32x4_t t_low = octant_angle(vmovl_u16(vget_low_u16(max16)), vmovl_u16(vget_low_u16(min16)), c);
    const int32x4_t t_high = octant_angle(vmovl_high_u16(max16), vmovl_high_u16(min16), c);
    // The low 16 bits of each truncated angle.
    const int16x8_t t = narrow_low_halves(t_low, t_high);

    const int16x8_t u = select(b_greater, wrapping_sub(splat16(8192), t), t);
    const int16x8_t v = select(i_negative, wrapping_sub(splat16(16384), u), u);
    const int16x8_t w = select(q_positive, wrapping_sub(splat16(-32768), v), v);
    int16x8_t out = vandq_s16(w, splat16(0x7FFF));

    // Codes in this order, the last one winning.
    out = select(weak, splat16(-32767), out);
    out = select(saturated, splat16(-32766), out);
    out = select(sentinel, splat16(-32764), out);
    store8(phase + k, out);
  }
}

}  // namespace tofkern::phase
