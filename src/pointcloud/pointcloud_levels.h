// The x86-64 bodies behind the _simd exports of pointcloud.h, one per level;
// the dispatcher (pointcloud_dispatch.cpp) picks one at first use. A level
// without a body of its own runs the next lower one.
#pragma once

#include <cstdint>

#include "common/level_list.h"

// The routines with bodies per level: name, highest level with a body of its
// own, parameters, arguments (common/level_list.h).
#define TOFKERN_POINTCLOUD_LEVEL_ROUTINES(X)                                                                          \
  X(phase_to_depth_float, AVX2, (const int16_t* phase, const float* scale, float* depth, uint64_t count),             \
    (phase, scale, depth, count))                                                                                     \
  X(phase_to_depth_int16, AVX2, (const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count),         \
    (phase, scale, depth, count))                                                                                     \
  X(phase_to_vertices_float, AVX2, (const int16_t* phase, const float* vectors, float* vertices, uint64_t count),     \
    (phase, vectors, vertices, count))                                                                                \
  X(phase_to_planar_vertices_float, AVX2,                                                                             \
    (const int16_t* phase, const float* vectors, float* vertices, uint64_t count), (phase, vectors, vertices, count)) \
  X(phase_to_planar_vertices_int16, AVX2,                                                                             \
    (const int16_t* phase, const int16_t* vectors, int16_t* vertices, uint64_t count),                                \
    (phase, vectors, vertices, count))

namespace tofkern::pointcloud {

TOFKERN_POINTCLOUD_LEVEL_ROUTINES(TOFKERN_DECLARE_LEVEL_BODIES)

}  // namespace tofkern::pointcloud
