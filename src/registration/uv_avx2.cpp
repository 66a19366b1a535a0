// AVX2 depth to UV: the SSE4.1 body's single-precision operations on eight
// pixels a step (an exact division, no estimate). Float depth comes in blocks
// of 4: a last lone block of 4 runs in the low half of a step whose loads are
// masked to it and whose one store covers its 32 bytes, so nothing past the
// padded count is read or written. Int16 depth takes one step per block of 8.
#include <immintrin.h>

#include <cfloat>

#include "common/blocks.h"
#include "common/lanes_avx2.h"
#include "common/level_avx2.h"
#include "common/lanes_sse41.h"
#include "registration/registration.h"
#include "registration/registration_levels.h"
#include "registration/uv_block.h"

namespace tofkern::registration {
namespace {

using L = level::Avx2;

struct Pairs {
  __m256 first, second;  // (u, v) of pixels 0..3, then 4..7
};

inline Pairs project8(const UvTarget<L>& t, __m256 d, __m256 dx, __m256 dy, __m256 dz, __m256 depth_invalid) {
  const UvLanes<L> uv = uv_project<L>(t, d, dx, dy, dz, depth_invalid);
  const __m256 low = _mm256_unpacklo_ps(uv.u, uv.v);   // u0 v0 u1 v1 | u4 v4 u5 v5
  const __m256 high = _mm256_unpackhi_ps(uv.u, uv.v);  // u2 v2 u3 v3 | u6 v6 u7 v7
  return {_mm256_permute2f128_ps(low, high, 0x20), _mm256_permute2f128_ps(low, high, 0x31)};
}

// Lanes where a NaN comes in with a depth or a factor: their blocks go to the
// SSE4.1 loop, which decides which of two meeting NaNs is kept (a NaN the
// arithmetic creates from finite values or infinities is the same default NaN
// everywhere, so only NaN inputs need it).
inline bool holds_nan(__m256 a, __m256 b, __m256 c, __m256 d) {
  return _mm256_movemask_ps(_mm256_or_ps(_mm256_cmp_ps(a, b, _CMP_UNORD_Q), _mm256_cmp_ps(c, d, _CMP_UNORD_Q))) != 0;
}

}  // namespace

void depth_float_to_uv_float_avx2(const float* depth, const float* directions, float* uv,
                                  const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                  uint64_t width, uint64_t height) {
  if (uv_records_hold_nan(extrinsics, intrinsics))
    return depth_float_to_uv_float_sse41(depth, directions, uv, extrinsics, intrinsics, width, height);
  const uint64_t count = width * height;
  const UvTarget<L> t = uv_target<L>(extrinsics, intrinsics);
  const uint64_t padded = whole_blocks(count, 4) * 4;
  const float* xs = directions;
  const float* ys = directions + count;
  const float* zs = directions + 2 * count;
  uint64_t k = 0;
  for (; k + 8 <= padded; k += 8) {
    const __m256 d = _mm256_loadu_ps(depth + k);
    const __m256 dx = _mm256_loadu_ps(xs + k), dy = _mm256_loadu_ps(ys + k), dz = _mm256_loadu_ps(zs + k);
    if (holds_nan(d, dx, dy, dz)) {
      uv_float_groups_sse41(depth + k, xs + k, ys + k, zs + k, uv + 2 * k, extrinsics, intrinsics, 2);
      continue;
    }
    const Pairs p = project8(t, d, dx, dy, dz, _mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_LT_OS));
    x86::stream_or_store(uv + 2 * k, p.first);
    x86::stream_or_store(uv + 2 * k + 8, p.second);
  }
  if (k < padded) {
    const __m256i low_half = _mm256_setr_epi32(-1, -1, -1, -1, 0, 0, 0, 0);
    const __m256 d = _mm256_maskload_ps(depth + k, low_half);
    const __m256 dx = _mm256_maskload_ps(xs + k, low_half), dy = _mm256_maskload_ps(ys + k, low_half),
                 dz = _mm256_maskload_ps(zs + k, low_half);
    if (holds_nan(d, dx, dy, dz)) {
      uv_float_groups_sse41(depth + k, xs + k, ys + k, zs + k, uv + 2 * k, extrinsics, intrinsics, 1);
      return;
    }
    const Pairs p = project8(t, d, dx, dy, dz, _mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_LT_OS));
    x86::stream_or_store(uv + 2 * k, p.first);
  }
}

void depth_int16_to_uv_float_avx2(const int16_t* depth, const float* directions, float* uv,
                                  const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                  uint64_t width, uint64_t height) {
  if (uv_records_hold_nan(extrinsics, intrinsics))
    return depth_int16_to_uv_float_sse41(depth, directions, uv, extrinsics, intrinsics, width, height);
  const uint64_t count = width * height;
  const UvTarget<L> t = uv_target<L>(extrinsics, intrinsics);
  const __m256 millis = _mm256_set1_ps(0.001f);
  const __m256i limit = _mm256_set1_epi32(32000);
  const float* xs = directions;
  const float* ys = directions + count;
  const float* zs = directions + 2 * count;
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = b * 8;
    const __m256 dx = _mm256_loadu_ps(xs + k), dy = _mm256_loadu_ps(ys + k), dz = _mm256_loadu_ps(zs + k);
    if (holds_nan(dx, dy, dz, dz)) {  // an int16 depth is never NaN
      uv_int16_blocks_sse41(depth + k, xs + k, ys + k, zs + k, uv + 2 * k, extrinsics, intrinsics, 1);
      continue;
    }
    const __m128i samples = lanes::load_unaligned(depth + k);
    // Values as signed, validity as unsigned: above 32000 is a code or negative.
    const __m256 d = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(samples)), millis);
    const __m256 bad = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_cvtepu16_epi32(samples), limit));
    const Pairs p = project8(t, d, dx, dy, dz, bad);
    x86::stream_or_store(uv + 2 * k, p.first);
    x86::stream_or_store(uv + 2 * k + 8, p.second);
  }
}

}  // namespace tofkern::registration
