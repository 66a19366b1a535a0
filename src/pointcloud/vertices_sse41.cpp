// Phase to interleaved vertices, SSE4.1: the blocks of vertex_block.h, eight
// pixels a block; float vertices with ordinary stores, int16 ones streamed.
#include "common/level_sse41.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloud_levels.h"
#include "pointcloud/vertex_block.h"

namespace tofkern::pointcloud {

void phase_to_vertices_float_sse41(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  interleaved_float_rows<level::Sse41>(phase, vectors, vertices, count);
}

void phase_to_vertices_int16_simd(const int16_t* phase, const int16_t* vectors, int16_t* vertices, uint64_t count) {
  interleaved_int16_rows<level::Sse41>(phase, vectors, vertices, count);
}

}  // namespace tofkern::pointcloud
