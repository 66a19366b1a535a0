// AVX-512 depth to UV: the loops of uv_rows.h, sixteen pixels a step; a rest
// of 4, 8 or 12 pixels (float depth comes in blocks of 4, int16 depth in
// blocks of 8) runs in one step whose loads and stores are masked to it, while
// whole steps load unmasked (masked loads from memory cost as much as the
// step). Blocks holding a NaN go to the SSE4.1 loops.
#include <cstdint>

#include "common/level_avx512.h"
#include "registration/registration_levels.h"
#include "registration/uv_rows.h"

namespace tofkern::registration {

namespace {
using L = level::Avx512;
}  // namespace

void depth_float_to_uv_float_avx512(const float* depth, const float* directions, float* uv,
                                    const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                    uint64_t width, uint64_t height) {
  uv_rows<L, FloatDepth>(depth, directions, uv, extrinsics, intrinsics, width, height,
                         &uv_blocks<L, FloatDepth, &uv_float_groups_sse41>);
}

void depth_int16_to_uv_float_avx512(const int16_t* depth, const float* directions, float* uv,
                                    const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                    uint64_t width, uint64_t height) {
  uv_rows<L, Int16Depth>(depth, directions, uv, extrinsics, intrinsics, width, height,
                         &uv_blocks<L, Int16Depth, &uv_int16_blocks_sse41>);
}

}  // namespace tofkern::registration
