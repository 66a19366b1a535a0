// Phase to planar vertices, Advanced SIMD: the blocks of vertex_block.h,
// whole blocks of eight, then the last count mod 8 pixels one by one by the
// scalar rule (a block reaching past `count` would spill into the next plane).
#include "common/level_neon.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/vertex_block.h"
#include "pointcloud/vertex_rules.h"

namespace tofkern::pointcloud {

void phase_to_planar_vertices_float_simd(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  const uint64_t done = planar_float_steps<level::Neon, Stores::ordinary>(phase, vectors, vertices, count);
  planar_pixels(phase, vectors, vertices, done, count, float_vertex);
}

void phase_to_planar_vertices_int16_simd(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                         uint64_t count) {
  const uint64_t done = planar_int16_steps<level::Neon, Stores::ordinary>(phase, vectors, vertices, count);
  planar_pixels(phase, vectors, vertices, done, count, int16_vertex);
}

}  // namespace tofkern::pointcloud
