// SSE4.1 depth to UV: four pixels a lane group, the same single-precision
// operations as the scalar form (an exact division, no reciprocal estimate),
// u and v interleaved by unpacks and written with non-temporal stores. Float
// depth runs in blocks of 4 pixels, int16 depth in blocks of 8.
#include <smmintrin.h>

#include <cfloat>

#include "common/blocks.h"
#include "common/lanes_sse41.h"
#include "registration/registration.h"
#include "registration/registration_levels.h"

namespace tofkern::registration {
namespace {

struct Target {
  __m128 tx, ty, tz;
  __m128 fx, fy, cx, cy, k1, k2, k3, p1, p2;
  __m128 inv_width, inv_height;
};

Target target_of(const tofkern_extrinsics* ex, const tofkern_intrinsics* in) {
  return {_mm_set1_ps(ex->translation[0]),
          _mm_set1_ps(ex->translation[1]),
          _mm_set1_ps(ex->translation[2]),
          _mm_set1_ps(in->fx),
          _mm_set1_ps(in->fy),
          _mm_set1_ps(in->cx),
          _mm_set1_ps(in->cy),
          _mm_set1_ps(in->k1),
          _mm_set1_ps(in->k2),
          _mm_set1_ps(in->k3),
          _mm_set1_ps(in->p1),
          _mm_set1_ps(in->p2),
          _mm_set1_ps(1.0f / in->image_width),
          _mm_set1_ps(1.0f / in->image_height)};
}

// Four pixels from depth `d` and the factors at xs, ys, zs; 32 bytes of
// (u, v) pairs to `pair`, which is 16-byte aligned.
inline void project4(const Target& t, __m128 d, const float* xs, const float* ys, const float* zs,
                     __m128 depth_invalid, float* pair) {
  const __m128 dx = _mm_loadu_ps(xs);
  const __m128 dy = _mm_loadu_ps(ys);
  const __m128 dz = _mm_loadu_ps(zs);
  const __m128 w = _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(_mm_mul_ps(d, dz), t.tz));
  const __m128 x = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(d, dx), t.tx), w);
  const __m128 y = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(d, dy), t.ty), w);
  const __m128 xx = _mm_mul_ps(x, x);
  const __m128 yy = _mm_mul_ps(y, y);
  const __m128 r2 = _mm_add_ps(yy, xx);
  __m128 radial = _mm_add_ps(_mm_mul_ps(r2, t.k3), t.k2);
  radial = _mm_add_ps(_mm_mul_ps(radial, r2), t.k1);
  radial = _mm_add_ps(_mm_mul_ps(radial, r2), _mm_set1_ps(1.0f));
  const __m128 two_xy = _mm_mul_ps(_mm_add_ps(x, x), y);
  const __m128 xd = _mm_add_ps(_mm_add_ps(_mm_mul_ps(radial, x), _mm_mul_ps(two_xy, t.p1)),
                               _mm_mul_ps(_mm_add_ps(_mm_add_ps(xx, xx), r2), t.p2));
  const __m128 yd = _mm_add_ps(_mm_add_ps(_mm_mul_ps(radial, y), _mm_mul_ps(two_xy, t.p2)),
                               _mm_mul_ps(_mm_add_ps(_mm_add_ps(yy, yy), r2), t.p1));
  const __m128 u = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(xd, t.fx), t.cx), t.inv_width);
  const __m128 v = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(yd, t.fy), t.cy), t.inv_height);
  // Ordered comparisons: a NaN lane stays valid and keeps its NaN.
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 outside = _mm_or_ps(_mm_or_ps(_mm_cmplt_ps(u, zero), _mm_cmplt_ps(v, zero)),
                                   _mm_or_ps(_mm_cmpge_ps(u, one), _mm_cmpge_ps(v, one)));
  const __m128 invalid = _mm_or_ps(depth_invalid, outside);
  const __m128 invalid_uv = _mm_set1_ps(-FLT_MAX);
  const __m128 us = _mm_blendv_ps(u, invalid_uv, invalid);
  const __m128 vs = _mm_blendv_ps(v, invalid_uv, invalid);
  _mm_stream_ps(pair, _mm_unpacklo_ps(us, vs));
  _mm_stream_ps(pair + 4, _mm_unpackhi_ps(us, vs));
}

}  // namespace

// Where two NaNs meet in one operation the processor keeps the first
// operand's, and which operand comes first is the compiler's choice. So the
// pixel loops are compiled once, here, never inlined: the exports run them,
// and the wide bodies hand them every block that holds a NaN, so a NaN
// carries the same bits at every level.
[[gnu::noinline]] void uv_float_groups_sse41(const float* depth, const float* xs, const float* ys, const float* zs,
                                             float* uv, const tofkern_extrinsics* extrinsics,
                                             const tofkern_intrinsics* intrinsics, uint64_t groups) {
  const Target t = target_of(extrinsics, intrinsics);
  for (uint64_t g = 0; g < groups; ++g) {
    const uint64_t k = g * 4;
    const __m128 d = _mm_loadu_ps(depth + k);
    project4(t, d, xs + k, ys + k, zs + k, _mm_cmplt_ps(d, _mm_setzero_ps()), uv + 2 * k);
  }
}

[[gnu::noinline]] void uv_int16_blocks_sse41(const int16_t* depth, const float* xs, const float* ys, const float* zs,
                                             float* uv, const tofkern_extrinsics* extrinsics,
                                             const tofkern_intrinsics* intrinsics, uint64_t blocks) {
  const Target t = target_of(extrinsics, intrinsics);
  const __m128 millis = _mm_set1_ps(0.001f);
  const __m128i limit = _mm_set1_epi32(32000);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const __m128i samples = lanes::load_unaligned(depth + k);
    const __m128i high_samples = _mm_srli_si128(samples, 8);
    // Values as signed, validity as unsigned: above 32000 is a code or negative.
    const __m128 d_low = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepi16_epi32(samples)), millis);
    const __m128 d_high = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepi16_epi32(high_samples)), millis);
    const __m128 bad_low = _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_cvtepu16_epi32(samples), limit));
    const __m128 bad_high = _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_cvtepu16_epi32(high_samples), limit));
    project4(t, d_low, xs + k, ys + k, zs + k, bad_low, uv + 2 * k);
    project4(t, d_high, xs + k + 4, ys + k + 4, zs + k + 4, bad_high, uv + 2 * k + 8);
  }
}

bool uv_records_hold_nan(const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics) {
  const float values[] = {extrinsics->translation[0], extrinsics->translation[1], extrinsics->translation[2],
                          intrinsics->image_width,    intrinsics->image_height,    intrinsics->fx,
                          intrinsics->fy,             intrinsics->cx,              intrinsics->cy,
                          intrinsics->k1,             intrinsics->k2,              intrinsics->k3,
                          intrinsics->p1,             intrinsics->p2};
  for (const float v : values)
    if (v != v) return true;
  return false;
}

void depth_float_to_uv_float_sse41(const float* depth, const float* directions, float* uv,
                                   const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                   uint64_t width, uint64_t height) {
  const uint64_t count = width * height;  // only the pixel count matters
  uv_float_groups_sse41(depth, directions, directions + count, directions + 2 * count, uv, extrinsics, intrinsics,
                        whole_blocks(count, 4));
}

void depth_int16_to_uv_float_sse41(const int16_t* depth, const float* directions, float* uv,
                                   const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                   uint64_t width, uint64_t height) {
  const uint64_t count = width * height;  // only the pixel count matters
  uv_int16_blocks_sse41(depth, directions, directions + count, directions + 2 * count, uv, extrinsics, intrinsics,
                        whole_blocks(count, 8));
}

}  // namespace tofkern::registration
