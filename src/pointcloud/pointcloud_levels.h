// The x86-64 bodies behind the _simd exports of pointcloud.h, one per level;
// the dispatcher (pointcloud_dispatch.cpp) picks one at first use. A level
// without a body of its own runs the next lower one.
#pragma once

#include <cstdint>

namespace tofkern::pointcloud {

void phase_to_depth_float_sse41(const int16_t* phase, const float* scale, float* depth, uint64_t count);
void phase_to_depth_float_avx2(const int16_t* phase, const float* scale, float* depth, uint64_t count);
void phase_to_depth_int16_sse41(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count);
void phase_to_depth_int16_avx2(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count);

void phase_to_vertices_float_sse41(const int16_t* phase, const float* vectors, float* vertices, uint64_t count);
void phase_to_vertices_float_avx2(const int16_t* phase, const float* vectors, float* vertices, uint64_t count);

void phase_to_planar_vertices_float_sse41(const int16_t* phase, const float* vectors, float* vertices, uint64_t count);
void phase_to_planar_vertices_float_avx2(const int16_t* phase, const float* vectors, float* vertices, uint64_t count);
void phase_to_planar_vertices_int16_sse41(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                          uint64_t count);
void phase_to_planar_vertices_int16_avx2(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                         uint64_t count);

}  // namespace tofkern::pointcloud
