// Phase to interleaved float vertices, AVX2: the blocks of vertex_block.h,
// eight pixels a block in half a register, as the SSE4.1 body; each of the
// three output registers of a block gathers its floats with one lane
// permutation per plane and two blends.
#include "common/level_avx2.h"
#include "pointcloud/pointcloud_levels.h"
#include "pointcloud/vertex_block.h"

namespace tofkern::pointcloud {

void phase_to_vertices_float_avx2(const int16_t* phase, const float* vectors, float* vertices, uint64_t count) {
  interleaved_float_rows<level::Avx2>(phase, vectors, vertices, count);
}

}  // namespace tofkern::pointcloud
