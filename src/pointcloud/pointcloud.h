// Phase to depth and point clouds: scalar references and their SSE4.1 twins.
#pragma once

#include <cstdint>

namespace tofkern::pointcloud {

void phase_to_depth_float_scalar(const int16_t* phase, const float* scale, float* depth, uint64_t count);
// The SSE4.1 and Advanced SIMD bodies have no scalar tail, so give them buffers holding a multiple
// of eight pixels. The SSE4.1 one also needs `depth` on a 16-byte boundary for its streaming
// stores.
void phase_to_depth_float_simd(const int16_t* phase, const float* scale, float* depth, uint64_t count);
// The factor counts in units of 1/32768: phase 1000 with scale 16384 gives 500, and phase -1001
// gives -501.
void phase_to_depth_int16_scalar(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count);
void phase_to_depth_int16_simd(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count);

// Interleaved vertices x, y, z per pixel.
void phase_to_vertices_float_scalar(const int16_t* phase, const float* vectors, float* vertices, uint64_t count);
void phase_to_vertices_float_simd(const int16_t* phase, const float* vectors, float* vertices, uint64_t count);
void phase_to_vertices_int16_scalar(const int16_t* phase, const int16_t* vectors, int16_t* vertices, uint64_t count);
void phase_to_vertices_int16_simd(const int16_t* phase, const int16_t* vectors, int16_t* vertices, uint64_t count);

// Planar vertices: X, Y and Z planes of `count` each.
void phase_to_planar_vertices_float_scalar(const int16_t* phase, const float* vectors, float* vertices, uint64_t count);
// `vectors` is planar too, with its Y factors at `count` and Z factors at 2 * `count`. A coded
// pixel gets X = Y = 0 and its depth code in Z. With count 10, one block covers pixels 0 to 7 and
// the scalar rule does 8 and 9.
void phase_to_planar_vertices_float_simd(const int16_t* phase, const float* vectors, float* vertices, uint64_t count);
void phase_to_planar_vertices_int16_scalar(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                           uint64_t count);
void phase_to_planar_vertices_int16_simd(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                         uint64_t count);
void phase_to_planar_vertices_int16_with_offset_scalar(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                                       uint64_t count, int16_t z_offset);

}  // namespace tofkern::pointcloud
