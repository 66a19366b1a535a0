// SSE4.1 depth to UV: four pixels a lane group, the projection of
// uv_block.h, u and v interleaved by unpacks and written with non-temporal
// stores. Float depth runs in blocks of 4 pixels, int16 depth in blocks of 8.
#include <smmintrin.h>

#include <cfloat>

#include "common/blocks.h"
#include "common/lanes_sse41.h"
#include "common/level_sse41.h"
#include "registration/registration.h"
#include "registration/registration_levels.h"
#include "registration/uv_block.h"

namespace tofkern::registration {
namespace {

using L = level::Sse41;

// Four pixels from depth `d` and the factors at xs, ys, zs; 32 bytes of
// (u, v) pairs to `pair`, which is 16-byte aligned.
inline void project4(const UvTarget<L>& t, __m128 d, const float* xs, const float* ys, const float* zs,
                     __m128 depth_invalid, float* pair) {
  const __m128 dx = _mm_loadu_ps(xs);
  const __m128 dy = _mm_loadu_ps(ys);
  const __m128 dz = _mm_loadu_ps(zs);
  const UvLanes<L> uv = uv_project<L>(t, d, dx, dy, dz, depth_invalid);
  _mm_stream_ps(pair, _mm_unpacklo_ps(uv.u, uv.v));
  _mm_stream_ps(pair + 4, _mm_unpackhi_ps(uv.u, uv.v));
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
  const UvTarget<L> t = uv_target<L>(extrinsics, intrinsics);
  for (uint64_t g = 0; g < groups; ++g) {
    const uint64_t k = g * 4;
    const __m128 d = _mm_loadu_ps(depth + k);
    project4(t, d, xs + k, ys + k, zs + k, _mm_cmplt_ps(d, _mm_setzero_ps()), uv + 2 * k);
  }
}

[[gnu::noinline]] void uv_int16_blocks_sse41(const int16_t* depth, const float* xs, const float* ys, const float* zs,
                                             float* uv, const tofkern_extrinsics* extrinsics,
                                             const tofkern_intrinsics* intrinsics, uint64_t blocks) {
  const UvTarget<L> t = uv_target<L>(extrinsics, intrinsics);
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
