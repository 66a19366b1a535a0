// Phase to depth and point clouds: scalar references and their SSE4.1 twins.
#pragma once

#include <cstdint>

namespace tofkern::pointcloud {

void phase_to_depth_float_scalar(const int16_t* phase, const float* scale, float* depth, uint64_t count);
void phase_to_depth_float_simd(const int16_t* phase, const float* scale, float* depth, uint64_t count);
void phase_to_depth_int16_scalar(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count);
void phase_to_depth_int16_simd(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count);

}  // namespace tofkern::pointcloud
