// Phase to interleaved vertices, Advanced SIMD: the blocks of
// vertex_block.h, eight pixels a block, interleaving stores.
#include "common/level_neon.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/vertex_block.h"

namespace tofkern::pointcloud {

void phase_to_vertices_float_simd(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  interleaved_float_rows<level::Neon>(phase, vectors, vertices, count);
}

void phase_to_vertices_int16_simd(const int16_t* phase, const int16_t* vectors, int16_t* vertices, uint64_t count) {
  interleaved_int16_rows<level::Neon>(phase, vectors, vertices, count);
}

}  // namespace tofkern::pointcloud
