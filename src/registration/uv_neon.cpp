// Advanced SIMD depth to UV: four pixels a lane group, the single-precision
// operations of the x86 body (an exact division, no reciprocal estimate), u
// and v interleaved by the store. Float depth runs in blocks of 4 pixels,
// int16 depth in blocks of 8; the bytes are the x86 ones.
#include <cfloat>

#include "common/blocks.h"
#include "common/lanes_neon.h"
#include "registration/registration.h"

namespace tofkern::registration {
namespace {

using namespace neon;

// Turns a depth plane and three planes of per-pixel ray factors into (u, v) pairs in a second
// camera's image. Both exported loops spread the camera records over lanes once with target_of,
// then load depth, build a mask of bad lanes and hand each group of four pixels to project4, which
// does the arithmetic and the store. They cover only the blocks whole_blocks reports and have no
// tail loop. Products and sums stay separate operations in the scalar form's order, since a fused
// multiply-add rounds once and could change the low bits.
inline float32x4_t mul(float32x4_t a, float32x4_t b) { return vmulq_f32(a, b); }
inline float32x4_t add(float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }
inline float32x4_t splat(float v) { return vdupq_n_f32(v); }

struct Target {
  float32x4_t tx, ty, tz;
  float32x4_t fx, fy, cx, cy, k1, k2, k3, p1, p2;
  float32x4_t inv_width, inv_height;
};

// The initialisers are positional, so their order must follow the fields of Target. The
// reciprocals are taken once in scalar float and later multiplied in; dividing by the size instead
// could round differently.
Target target_of(const tofkern_extrinsics* ex, const tofkern_intrinsics* in) {
  return {splat(ex->translation[0]),
          splat(ex->translation[1]),
          splat(ex->translation[2]),
          splat(in->fx),
          splat(in->fy),
          splat(in->cx),
          splat(in->cy),
          splat(in->k1),
          splat(in->k2),
          splat(in->k3),
          splat(in->p1),
          splat(in->p2),
          splat(1.0f / in->image_width),
          splat(1.0f / in->image_height)};
}

// Handles pixels k to k + 3, so k + 4 must not exceed count: directions holds all X factors, then
// all Y, then all Z, each count floats long. Lanes of depth_invalid are all ones or all zeros, and
// pair receives eight floats.
inline void project4(const Target& t, float32x4_t d, const float* directions, uint64_t count, uint64_t k,
                     uint32x4_t depth_invalid, float* pair) {
  const float32x4_t dx = vld1q_f32(directions + k);
  const float32x4_t dy = vld1q_f32(directions + count + k);
  const float32x4_t dz = vld1q_f32(directions + 2 * count + k);
  const float32x4_t w = vdivq_f32(splat(1.0f), add(mul(d, dz), t.tz));
  const float32x4_t x = mul(add(mul(d, dx), t.tx), w);
  const float32x4_t y = mul(add(mul(d, dy), t.ty), w);
  const float32x4_t xx = mul(x, x);
  const float32x4_t yy = mul(y, y);
  const float32x4_t r2 = add(yy, xx);
  // Horner form of 1 + k1 r2 + k2 r2^2 + k3 r2^3. With r2 = 0.5, k1 = 0.1, k2 = 0.2 and k3 = 0.4
  // the steps give 0.4, 0.3 and 1.15.
  float32x4_t radial = add(mul(r2, t.k3), t.k2);
  radial = add(mul(radial, r2), t.k1);
  radial = add(mul(radial, r2), splat(1.0f));
  const float32x4_t two_xy = mul(add(x, x), y);
  // The p2 factor is 3xx + yy, built from r2; yd mirrors it with p1 and p2 exchanged.
  const float32x4_t xd = add(add(mul(radial, x), mul(two_xy, t.p1)), mul(add(add(xx, xx), r2), t.p2));
  const float32x4_t yd = add(add(mul(radial, y), mul(two_xy, t.p2)), mul(add(add(yy, yy), r2), t.p1));
  const float32x4_t u = mul(add(mul(xd, t.fx), t.cx), t.inv_width);
  const float32x4_t v = mul(add(mul(yd, t.fy), t.cy), t.inv_height);
  // Ordered comparisons: a NaN lane stays valid and keeps its NaN.
  const float32x4_t zero = splat(0.0f);
  const float32x4_t one = splat(1.0f);
  // Zero is accepted and exactly 1 rejected; one coordinate out of range invalidates both.
  const uint32x4_t outside = vorrq_u32(vorrq_u32(vcltq_f32(u, zero), vcltq_f32(v, zero)),
                                       vorrq_u32(vcgeq_f32(u, one), vcgeq_f32(v, one)));
  const uint32x4_t invalid = vorrq_u32(depth_invalid, outside);
  const float32x4_t invalid_uv = splat(-FLT_MAX);
  vst2q_f32(pair, float32x4x2_t{{select(invalid, invalid_uv, u), select(invalid, invalid_uv, v)}});
}

}  // namespace

void depth_float_to_uv_float_simd(const float* depth, const float* directions, float* uv,
                                  const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                  uint64_t width, uint64_t height) {
  const uint64_t count = width * height;  // only the pixel count matters
  const Target t = target_of(extrinsics, intrinsics);
  const uint64_t blocks = whole_blocks(count, 4);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 4;
    const float32x4_t d = vld1q_f32(depth + k);
    // Only depths below zero are flagged, so a zero depth still projects, landing where the
    // translation alone puts it.
    project4(t, d, directions, count, k, vcltzq_f32(d), uv + 2 * k);
  }
}

void depth_int16_to_uv_float_simd(const int16_t* depth, const float* directions, float* uv,
                                  const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                  uint64_t width, uint64_t height) {
  const uint64_t count = width * height;  // only the pixel count matters
  const Target t = target_of(extrinsics, intrinsics);
  const float32x4_t millis = splat(0.001f);
  const uint32x4_t limit = vdupq_n_u32(32000);
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const int16x8_t samples = vld1q_s16(depth + k);
    const uint16x8_t unsigned_samples = vreinterpretq_u16_s16(samples);
    // Values as signed, validity as unsigned: above 32000 is a code or negative.
    const float32x4_t d_low = mul(vcvtq_f32_s32(vmovl_s16(vget_low_s16(samples))), millis);
    const float32x4_t d_high = mul(vcvtq_f32_s32(vmovl_high_s16(samples)), millis);
    // Widening to 32 bits makes each mask lane as wide as a float lane. A sample of -5 reads as
    // 65531 here and is flagged, while 32000 itself passes.
    const uint32x4_t bad_low = vcgtq_u32(vmovl_u16(vget_low_u16(unsigned_samples)), limit);
    const uint32x4_t bad_high = vcgtq_u32(vmovl_high_u16(unsigned_samples), limit);
    project4(t, d_low, directions, count, k, bad_low, uv + 2 * k);
    // The upper half starts four pixels, hence eight floats, further on: for b = 1 the two calls
    // fill uv[16..23] and uv[24..31].
    project4(t, d_high, directions, count, k + 4, bad_high, uv + 2 * k + 8);
  }
}

}  // namespace tofkern::registration
