// Phase to planar vertices, AVX2: the blocks of vertex_block.h, sixteen
// pixels a step, then one step of eight in half a register where eight or
// more pixels are left, then the last count mod 8 pixels one by one by the
// scalar rule, as in the SSE4.1 body. Streaming stores where a plane's
// address allows, ordinary ones elsewhere.
#include "common/level_avx2.h"
#include "pointcloud/pointcloud_levels.h"
#include "pointcloud/vertex_block.h"
#include "pointcloud/vertex_rules.h"

namespace tofkern::pointcloud {

void phase_to_planar_vertices_float_avx2(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  const uint64_t done = planar_float_steps<level::Avx2, Stores::streaming>(phase, vectors, vertices, count);
  planar_pixels(phase, vectors, vertices, done, count, float_vertex);
}

void phase_to_planar_vertices_int16_avx2(const int16_t* phase, const int16_t* vectors, int16_t* vertices,
                                         uint64_t count) {
  const uint64_t done = planar_int16_steps<level::Avx2, Stores::streaming>(phase, vectors, vertices, count);
  planar_pixels(phase, vectors, vertices, done, count, int16_vertex);
}

}  // namespace tofkern::pointcloud
