// AVX2 depth to UV: the loops of uv_rows.h, eight pixels a step; a last lone
// block of 4 float depths runs in the low half of a step whose loads are
// masked to it and whose one store covers its 32 bytes. Int16 depth takes one
// step per block of 8. Blocks holding a NaN go to the SSE4.1 loops.
#include <cstdint>

#include "common/level_avx2.h"
#include "registration/registration_levels.h"
#include "registration/uv_rows.h"

namespace tofkern::registration {

namespace {
using L = level::Avx2;
}  // namespace

void depth_float_to_uv_float_avx2(const float* depth, const float* directions, float* uv,
                                  const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                  uint64_t width, uint64_t height) {
  uv_rows<L, FloatDepth>(depth, directions, uv, extrinsics, intrinsics, width, height,
                         &uv_blocks<L, FloatDepth, &uv_float_groups_sse41>);
}

void depth_int16_to_uv_float_avx2(const int16_t* depth, const float* directions, float* uv,
                                  const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                  uint64_t width, uint64_t height) {
  uv_rows<L, Int16Depth>(depth, directions, uv, extrinsics, intrinsics, width, height,
                         &uv_blocks<L, Int16Depth, &uv_int16_blocks_sse41>);
}

}  // namespace tofkern::registration
