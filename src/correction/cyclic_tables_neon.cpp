// Phasor evaluation of the twelve-harmonic forward table, Advanced SIMD: the
// phasors, harmonic products, sums and rounding of the x86 body, operation
// for operation, so the table holds the x86 entries.
#include "common/encodings.h"
#include "common/lanes_neon.h"
#include "correction/correction.h"
#include "correction/cyclic_table_rules.h"

namespace tofkern::correction {
namespace {

using namespace neon;

// Multiplication and addition are kept apart instead of using vfmaq_f32, whose single rounding
// could change table entries against the x86 body.
inline float32x4_t mul(float32x4_t a, float32x4_t b) { return vmulq_f32(a, b); }
inline float32x4_t add(float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }
inline float32x4_t sub(float32x4_t a, float32x4_t b) { return vsubq_f32(a, b); }

// Cosine and sine of one multiple of the phase, for four neighbouring phases at once.
struct Harmonic {
  float32x4_t c, s;
};
inline Harmonic square(const Harmonic& h) { return {sub(mul(h.c, h.c), mul(h.s, h.s)), mul(add(h.c, h.c), h.s)}; }

// Series of four lanes, from the first harmonic, summed from the left.
inline float32x4_t series(const Harmonic& h1, const float32x4_t* a, const float32x4_t* b) {
  // The index is the harmonic number, so slot 0 stays unset and reads begin at 1.
  Harmonic h[13];
  h[1] = h1;
  for (int k = 2; k <= 12; ++k) {
    if (k % 2 == 0) {
      h[k] = square(h[k / 2]);
    } else {
      // An odd harmonic is the angle sum of its two neighbouring halves: the 7th comes from the
      // 4th and 3rd. Both are ready because k rises.
      const Harmonic& m = h[(k + 1) / 2];
      const Harmonic& n = h[(k - 1) / 2];
      h[k] = {sub(mul(m.c, n.c), mul(m.s, n.s)), add(mul(m.c, n.s), mul(m.s, n.c))};
    }
  }
  float32x4_t s = mul(a[0], h[1].c);
  s = add(s, mul(b[0], h[1].s));
  for (int k = 2; k <= 12; ++k) {
    s = add(s, mul(a[k - 1], h[k].c));
    s = add(s, mul(b[k - 1], h[k].s));
  }
  return s;
}

inline float32x4_t lanes4(float l0, float l1, float l2, float l3) {
  const float v[4] = {l0, l1, l2, l3};
  return vld1q_f32(v);
}

// Covers one turn, p = 0..32767, as 128 blocks of 64 groups of four, and fills two entries per
// phase. Coefficients are 24 floats in cosine, sine pairs, with pair k belonging to harmonic k +
// 1.
void forward_table_phasor(int16_t* forward, const float* coefficients) {
  float32x4_t a[12], b[12];
  for (int k = 0; k < 12; ++k) {
    a[k] = vdupq_n_f32(coefficients[2 * k]);
    b[k] = vdupq_n_f32(coefficients[2 * k + 1]);
  }
  const float32x4_t lane_cos = lanes4(1.0f, 1.0f, 0.99999994f, 0.9999998f);
  const float32x4_t lane_sin = lanes4(0.0f, 0.0001917476f, 0.00038349518f, 0.00057524274f);
  const float32x4_t step_cos = vdupq_n_f32(0.9999997f), step_sin = vdupq_n_f32(0.0007669903f);
  const float32x4_t half = vdupq_n_f32(0.5f), minus_half = vdupq_n_f32(-0.5f);
  const int32x4_t lane_offsets = {0, 1, 2, 3};
  const int32x4_t turn = vdupq_n_s32(32768);
  float cb = 1.0f, sb = 0.0f;
  for (int block = 0; block < 128; ++block) {
    const float32x4_t cb4 = vdupq_n_f32(cb), sb4 = vdupq_n_f32(sb);
    // Angle sum of the block's start and the lane offsets of 0 to 3 counts. Restarting from cb and
    // sb limits the rounding drift of the group rotation to 64 steps.
    float32x4_t sin_l = add(mul(cb4, lane_sin), mul(sb4, lane_cos));
    float32x4_t cos_l = sub(mul(cb4, lane_cos), mul(sb4, lane_sin));
    for (int group = 0; group < 64; ++group) {
      const int p = block * 256 + group * 4;
      const int32x4_t p4 = wrapping_add(vdupq_n_s32(p), lane_offsets);
      const float32x4_t s = series({cos_l, sin_l}, a, b);
      // The phase itself enters in counts; halves round away from zero.
      const float32x4_t v = add(mul(s, vdupq_n_f32(kCountsPerRadian)), vcvtq_f32_s32(p4));
      // Half with the sign of v is added before truncation: 2.5 becomes 3 and -2.5 becomes -3.
      // Zero takes the minus branch and still truncates to 0.
      const float32x4_t rounded = add(v, select(vcgtzq_f32(v), half, minus_half));
      const int32x4_t upper = truncate_to_int32(rounded);
      // p - 32768 is the same angle one turn back, so the series is reused and only the count
      // differs. Modulo 65536, adding 32768 equals subtracting it: 100 becomes 32868, stored as
      // -32668.
      const int32x4_t lower = wrapping_add(upper, turn);
      // Low 16 bits of each lane: entries of p and of p - 32768.
      vst1_s16(forward + 32768 + p, vmovn_s32(upper));
      vst1_s16(forward + p, vmovn_s32(lower));
      // Rotates by four counts. The new sine waits in a temporary because the cosine update still
      // needs the old one.
      const float32x4_t next_sin = add(mul(sin_l, step_cos), mul(cos_l, step_sin));
      cos_l = sub(mul(cos_l, step_cos), mul(sin_l, step_sin));
      sin_l = next_sin;
    }
    // Rotates the block start by 256 counts, again holding one new value back until both old ones
    // have been used.
    const float next_cb = cb * 0.99879545f - sb * 0.049067676f;
    sb = sb * 0.99879545f + cb * 0.049067676f;
    cb = next_cb;
  }
}

}  // namespace

// The phasor pass overwrites all 65536 entries, codes included; the finishing step then restores
// the codes.
void generate_direct_cyclic_error_12_harmonics_lut_simd(int16_t* lut, const float* coefficients) {
  build_direct_table(lut, coefficients, forward_table_phasor);
}

// The forward table needs its own buffer, since the inversion reads it in phase order while
// writing lut at positions given by its values.
void generate_indirect_cyclic_error_12_harmonics_lut_simd(int16_t* lut, const float* coefficients) {
  build_indirect_table(lut, coefficients, forward_table_phasor);
}

}  // namespace tofkern::correction
