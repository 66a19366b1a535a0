// Depth-to-UV registration: every depth pixel projected through a second
// camera's lens model into its normalised image coordinates.
#pragma once

#include <cstdint>

#include "tofkern.h"

namespace tofkern::registration {

void depth_float_to_uv_float_scalar(const float* depth, const float* directions, float* uv,
                                    const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                    uint64_t width, uint64_t height);
// In the AVX bodies `directions` is three planes of width x height floats (x, y, z) and `uv` gets
// interleaved pairs. Both halves of a pair become -FLT_MAX when the depth is negative or either
// coordinate falls outside [0, 1). Pixels run in blocks of 4.
void depth_float_to_uv_float_simd(const float* depth, const float* directions, float* uv,
                                  const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                  uint64_t width, uint64_t height);
void depth_int16_to_uv_float_scalar(const int16_t* depth, const float* directions, float* uv,
                                    const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                    uint64_t width, uint64_t height);
// Here the AVX bodies scale depth by 0.001, so 1500 enters the projection as 1.5. Samples above
// 32000 read as unsigned are invalid, which covers negatives: -1 reads as 65535. Blocks are 8
// pixels.
void depth_int16_to_uv_float_simd(const int16_t* depth, const float* directions, float* uv,
                                  const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                  uint64_t width, uint64_t height);

}  // namespace tofkern::registration
