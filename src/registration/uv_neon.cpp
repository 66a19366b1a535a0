// Advanced SIMD depth to UV: the loops of uv_rows.h, four pixels a step, u and
// v interleaved by the store. Float depth runs in blocks of 4 pixels, int16
// depth in blocks of 8; the bytes are the x86 ones.
#include <cstdint>

#include "common/level_neon.h"
#include "registration/registration.h"
#include "registration/uv_rows.h"

namespace tofkern::registration {

namespace {
using L = level::Neon;
}  // namespace

void depth_float_to_uv_float_simd(const float* depth, const float* directions, float* uv,
                                  const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                  uint64_t width, uint64_t height) {
  uv_rows<L, FloatDepth>(depth, directions, uv, extrinsics, intrinsics, width, height,
                         &uv_blocks<L, FloatDepth, nullptr>);
}

void depth_int16_to_uv_float_simd(const int16_t* depth, const float* directions, float* uv,
                                  const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                  uint64_t width, uint64_t height) {
  uv_rows<L, Int16Depth>(depth, directions, uv, extrinsics, intrinsics, width, height,
                         &uv_blocks<L, Int16Depth, nullptr>);
}

}  // namespace tofkern::registration
