// SSE4.1 depth to UV: the loops of uv_rows.h, four pixels a step, (u, v)
// interleaved by unpacks and written with non-temporal stores. Float depth
// runs in blocks of 4 pixels, int16 depth in blocks of 8.
#include <cstdint>

#include "common/level_sse41.h"
#include "registration/registration.h"
#include "registration/registration_levels.h"
#include "registration/uv_rows.h"

namespace tofkern::registration {

namespace {
using L = level::Sse41;
}  // namespace

// Compiled once, here, never inlined: the exports run them and the wide
// bodies hand them every block that holds a NaN (uv_rows.h).
[[gnu::noinline]] void uv_float_groups_sse41(const float* depth, const float* xs, const float* ys, const float* zs,
                                             float* uv, const tofkern_extrinsics* extrinsics,
                                             const tofkern_intrinsics* intrinsics, uint64_t groups) {
  uv_blocks<L, FloatDepth, nullptr>(depth, xs, ys, zs, uv, extrinsics, intrinsics, groups);
}

[[gnu::noinline]] void uv_int16_blocks_sse41(const int16_t* depth, const float* xs, const float* ys, const float* zs,
                                             float* uv, const tofkern_extrinsics* extrinsics,
                                             const tofkern_intrinsics* intrinsics, uint64_t blocks) {
  uv_blocks<L, Int16Depth, nullptr>(depth, xs, ys, zs, uv, extrinsics, intrinsics, blocks);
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
  uv_rows<L, FloatDepth>(depth, directions, uv, extrinsics, intrinsics, width, height, &uv_float_groups_sse41);
}

void depth_int16_to_uv_float_sse41(const int16_t* depth, const float* directions, float* uv,
                                   const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                   uint64_t width, uint64_t height) {
  uv_rows<L, Int16Depth>(depth, directions, uv, extrinsics, intrinsics, width, height, &uv_int16_blocks_sse41);
}

}  // namespace tofkern::registration
