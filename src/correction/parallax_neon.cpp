// Advanced SIMD parallax correction: eight pixels a block as two groups of
// four lanes, the arithmetic of the x86 body. 1/q and 1/(q - half baseline
// squared) come from the processor's reciprocal estimate refined by two
// Newton-Raphson steps; Arm's estimate is not x86's, so a result can differ
// from the x86 simd one, and from the scalar one by one count, as the x86
// body may. The final square root and division are exact. Lanes whose path
// is shorter than the baseline, and codes, get their input back.
#include "common/blocks.h"
#include "common/lanes_neon.h"
#include "correction/correction.h"

namespace tofkern::correction {
namespace {

using namespace neon;

inline float32x4_t mul(float32x4_t a, float32x4_t b) { return vmulq_f32(a, b); }
inline float32x4_t add(float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }
inline float32x4_t splat(float v) { return vdupq_n_f32(v); }

// The record broadcast to four lanes, the pixel-independent parts of the
// quadratic forms folded once per call, grouped as in the x86 body.
struct Form {
  float32x4_t xx, yy, zz, xy2, xz2, yz2;
  float32x4_t hx, hy, hz;
  float32x4_t hh;
};
struct Record {
  float32x4_t half_baseline2;
  Form across, along;
};

Form fold(const float* m, const float* h) {
  // m: xy, xz, yz, xx, yy, zz.
  const float mh_x = m[3] * h[0] + m[0] * h[1] + m[1] * h[2];
  const float mh_y = m[0] * h[0] + m[4] * h[1] + m[2] * h[2];
  const float mh_z = m[1] * h[0] + m[2] * h[1] + m[5] * h[2];
  return {splat(m[3]),        splat(m[4]),
          splat(m[5]),        splat(m[0] + m[0]),
          splat(m[1] + m[1]), splat(m[2] + m[2]),
          splat(mh_x),        splat(mh_y),
          splat(mh_z),        splat(h[0] * mh_x + h[1] * mh_y + h[2] * mh_z)};
}

Record broadcast(const float* d) { return {splat(d[0]), fold(d + 7, d + 13), fold(d + 1, d + 13)}; }

// Arm's estimate holds about 8 bits where x86's holds 12: one more
// Newton-Raphson step than on x86 (plain multiplies and subtractions, no
// fused step) brings it past the precision of the x86 refinement.
inline float32x4_t newton_raphson(float32x4_t r, float32x4_t x) { return mul(r, vsubq_f32(splat(2.0f), mul(r, x))); }
inline float32x4_t refined_reciprocal(float32x4_t x) { return newton_raphson(newton_raphson(vrecpeq_f32(x), x), x); }

struct Products {
  float32x4_t xx, yy, zz, xy, xz, yz;
};

inline float32x4_t quadratic(const Form& f, const Products& v) {
  const float32x4_t diagonal_xy = add(mul(f.xx, v.xx), mul(f.yy, v.yy));
  const float32x4_t diagonal_z = add(mul(f.zz, v.zz), mul(f.xy2, v.xy));
  const float32x4_t off = add(mul(f.xz2, v.xz), mul(f.yz2, v.yz));
  return add(add(diagonal_xy, diagonal_z), off);
}

inline float32x4_t bilinear(const Form& f, float32x4_t vx, float32x4_t vy, float32x4_t vz) {
  return add(add(mul(vx, f.hx), mul(vy, f.hy)), mul(vz, f.hz));
}

inline int32x4_t intersect_four(int32x4_t p32, float32x4_t vx, float32x4_t vy, float32x4_t vz, const Record& d) {
  const float32x4_t pf = vcvtq_f32_s32(p32);
  const float32x4_t q = mul(mul(pf, pf), splat(0.25f));
  const float32x4_t ia = refined_reciprocal(q);
  const float32x4_t ib = refined_reciprocal(vsubq_f32(q, d.half_baseline2));

  const Products v{mul(vx, vx), mul(vy, vy), mul(vz, vz), mul(vx, vy), mul(vx, vz), mul(vy, vz)};
  const float32x4_t a = add(mul(ib, quadratic(d.across, v)), mul(ia, quadratic(d.along, v)));
  const float32x4_t e = add(mul(ib, bilinear(d.across, vx, vy, vz)), mul(ia, bilinear(d.along, vx, vy, vz)));
  const float32x4_t g = add(mul(ib, d.across.hh), mul(ia, d.along.hh));

  const float32x4_t b = mul(splat(-2.0f), e);
  const float32x4_t disc = vsubq_f32(mul(b, b), mul(vsubq_f32(g, splat(1.0f)), mul(splat(4.0f), a)));
  const float32x4_t r = vdivq_f32(vsubq_f32(vsqrtq_f32(disc), b), a);
  const int32x4_t corrected = vandq_s32(truncate_to_int32(r), vdupq_n_s32(0x7FFF));
  const uint32x4_t too_short = vcgtq_f32(d.half_baseline2, q);
  return vbslq_s32(too_short, p32, corrected);
}

inline void load_eight(const float* plane, float32x4_t& low, float32x4_t& high) {
  low = vld1q_f32(plane);
  high = vld1q_f32(plane + 4);
}
inline void load_eight(const int16_t* plane, float32x4_t& low, float32x4_t& high) {
  const int16x8_t v = vld1q_s16(plane);
  low = vcvtq_f32_s32(vmovl_s16(vget_low_s16(v)));
  high = vcvtq_f32_s32(vmovl_high_s16(v));
}

template <typename Vector>
inline void correct_block(const int16_t* phase, int16_t* corrected_phase, const Vector* x, const Vector* y,
                          const Vector* z, const Record& d) {
  const int16x8_t p = vld1q_s16(phase);
  float32x4_t x_low, x_high, y_low, y_high, z_low, z_high;
  load_eight(x, x_low, x_high);
  load_eight(y, y_low, y_high);
  load_eight(z, z_low, z_high);
  const int32x4_t low = intersect_four(vmovl_s16(vget_low_s16(p)), x_low, y_low, z_low, d);
  const int32x4_t high = intersect_four(vmovl_high_s16(p), x_high, y_high, z_high, d);
  const int16x8_t corrected = pack_saturate_signed(low, high);
  vst1q_s16(corrected_phase, select(vcltzq_s16(p), p, corrected));
}

template <typename Vector>
void parallax_correction_simd(const int16_t* phase, int16_t* corrected_phase, const float* parallax_data,
                              const Vector* vectors, uint64_t count) {
  const Record d = broadcast(parallax_data);
  const Vector* x = vectors;
  const Vector* y = vectors + count;
  const Vector* z = vectors + 2 * count;
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    correct_block(phase + k, corrected_phase + k, x + k, y + k, z + k, d);
  }
}

}  // namespace

void parallax_correction_with_float_vectors_simd(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const float* vectors, uint64_t count) {
  parallax_correction_simd(phase, corrected_phase, parallax_data, vectors, count);
}

void parallax_correction_with_int16_vectors_simd(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const int16_t* vectors, uint64_t count) {
  parallax_correction_simd(phase, corrected_phase, parallax_data, vectors, count);
}

}  // namespace tofkern::correction
