// The multi-frequency road's interleaved float vertices of pixels [b, e):
// x = d rx and y = d ry, or 0 (all bits clear) where the distance d is a
// code (d < 0, never NaN); z as the caller made it. The same bits as the
// plain per-pixel loop: each lane is one product and one select. Written out
// with the baseline's four-float registers (SSE2 on x86-64, Advanced SIMD on
// aarch64) because the compiler keeps a stride-3 store loop to one float a
// store (three stores a pixel), which made the loop the slowest step of the
// road's outputs.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#  include <emmintrin.h>
#elif defined(__ARM_NEON)
#  include <arm_neon.h>
#endif

#include "unwrap.h"

namespace tofkern_road_impl {

inline void interleaved_vertices(const float* d, const float* rx, const float* ry, const float* z, float* out,
                                 uint64_t b, uint64_t e) {
  uint64_t i = b;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  for (; i + 4 <= e; i += 4) {
    const __m128 dv = _mm_loadu_ps(d + i);
    const __m128 code = _mm_cmplt_ps(dv, zero);
    const __m128 x = _mm_andnot_ps(code, _mm_mul_ps(dv, _mm_loadu_ps(rx + i)));
    const __m128 y = _mm_andnot_ps(code, _mm_mul_ps(dv, _mm_loadu_ps(ry + i)));
    const __m128 zv = _mm_loadu_ps(z + i);
    // x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3
    const __m128 xy_low = _mm_unpacklo_ps(x, y);    // x0 y0 x1 y1
    const __m128 xy_high = _mm_unpackhi_ps(x, y);   // x2 y2 x3 y3
    const __m128 zx_low = _mm_unpacklo_ps(zv, x);   // z0 x0 z1 x1
    const __m128 zx_high = _mm_unpackhi_ps(zv, x);  // z2 x2 z3 x3
    const __m128 yz_low = _mm_unpacklo_ps(y, zv);   // y0 z0 y1 z1
    const __m128 yz_high = _mm_unpackhi_ps(y, zv);  // y2 z2 y3 z3
    float* o = out + 3 * i;
    _mm_storeu_ps(o, _mm_shuffle_ps(xy_low, zx_low, _MM_SHUFFLE(3, 0, 1, 0)));
    _mm_storeu_ps(o + 4, _mm_shuffle_ps(yz_low, xy_high, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_ps(o + 8, _mm_shuffle_ps(zx_high, yz_high, _MM_SHUFFLE(3, 2, 3, 0)));
  }
#elif defined(__ARM_NEON)
  const float32x4_t zero = vdupq_n_f32(0.0f);
  for (; i + 4 <= e; i += 4) {
    const float32x4_t dv = vld1q_f32(d + i);
    const uint32x4_t keep = vmvnq_u32(vcltq_f32(dv, zero));
    float32x4x3_t v;
    v.val[0] = vreinterpretq_f32_u32(vandq_u32(keep, vreinterpretq_u32_f32(vmulq_f32(dv, vld1q_f32(rx + i)))));
    v.val[1] = vreinterpretq_f32_u32(vandq_u32(keep, vreinterpretq_u32_f32(vmulq_f32(dv, vld1q_f32(ry + i)))));
    v.val[2] = vld1q_f32(z + i);
    vst3q_f32(out + 3 * i, v);
  }
#endif
  for (; i < e; ++i) {
    out[3 * i] = code_or(d[i], 0.f, d[i] * rx[i]);
    out[3 * i + 1] = code_or(d[i], 0.f, d[i] * ry[i]);
    out[3 * i + 2] = z[i];
  }
}

}  // namespace tofkern_road_impl
