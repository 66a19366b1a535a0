// The x86-64 bodies behind the _simd exports of registration.h, one per level;
// the dispatcher (registration_dispatch.cpp) picks one at first use.
#pragma once

#include <cstdint>

#include "common/level_list.h"

#include "tofkern.h"

// The routines with bodies per level: name, highest level with a body of its
// own, parameters, arguments (common/level_list.h).
#define TOFKERN_REGISTRATION_LEVEL_ROUTINES(X)                                                       \
  X(depth_float_to_uv_float, AVX512,                                                                 \
    (const float* depth, const float* directions, float* uv, const tofkern_extrinsics* extrinsics,   \
     const tofkern_intrinsics* intrinsics, uint64_t width, uint64_t height),                         \
    (depth, directions, uv, extrinsics, intrinsics, width, height))                                  \
  X(depth_int16_to_uv_float, AVX512,                                                                 \
    (const int16_t* depth, const float* directions, float* uv, const tofkern_extrinsics* extrinsics, \
     const tofkern_intrinsics* intrinsics, uint64_t width, uint64_t height),                         \
    (depth, directions, uv, extrinsics, intrinsics, width, height))

namespace tofkern::registration {

TOFKERN_REGISTRATION_LEVEL_ROUTINES(TOFKERN_DECLARE_LEVEL_BODIES)

// The SSE4.1 pixel loops on separate planes (groups of 4 float depths, blocks
// of 8 int16 depths): the wide bodies pass them the blocks that hold a NaN.
void uv_float_groups_sse41(const float* depth, const float* xs, const float* ys, const float* zs, float* uv,
                           const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics, uint64_t groups);
void uv_int16_blocks_sse41(const int16_t* depth, const float* xs, const float* ys, const float* zs, float* uv,
                           const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics, uint64_t blocks);

}  // namespace tofkern::registration
