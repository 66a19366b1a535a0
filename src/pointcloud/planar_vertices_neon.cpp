// Phase to planar vertices, Advanced SIMD: the rows of vertex_block.h, whole
// blocks of eight, then the last count mod 8 pixels one by one by the scalar
// rule (a block reaching past `count` would spill into the next plane).
#include "common/level_neon.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/vertex_block.h"

namespace tofkern::pointcloud {

void phase_to_planar_vertices_float_simd(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  planar_float_rows<level::Neon>(phase, vectors, vertices, count, Stores::ordinary);
}

void phase_to_planar_vertices_int16_simd(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                         uint64_t count) {
  planar_int16_rows<level::Neon>(phase, vectors, vertices, count, Stores::ordinary);
}

}  // namespace tofkern::pointcloud
