// Phase to depth, AVX2: the blocks of depth_block.h on sixteen pixels a step,
// SSE4.1 for head and tail.
#include "common/level_avx2.h"
#include "pointcloud/depth_block.h"
#include "pointcloud/pointcloud_levels.h"

namespace tofkern::pointcloud {

void phase_to_depth_float_avx2(const int16_t* phase, const float* scale, float* depth, uint64_t count) {
  depth_float_rows<level::Avx2>(phase, scale, depth, count, &phase_to_depth_float_sse41);
}

void phase_to_depth_int16_avx2(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count) {
  depth_int16_rows<level::Avx2>(phase, scale, depth, count, &phase_to_depth_int16_sse41);
}

}  // namespace tofkern::pointcloud
