// Phase to depth, SSE4.1: the blocks of depth_block.h, eight pixels a block.
#include "common/level_sse41.h"
#include "pointcloud/depth_block.h"
#include "pointcloud/pointcloud_levels.h"

namespace tofkern::pointcloud {

void phase_to_depth_float_sse41(const int16_t* phase, const float* scale, float* depth, uint64_t count) {
  depth_float_rows<level::Sse41>(phase, scale, depth, count, nullptr);
}

void phase_to_depth_int16_sse41(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count) {
  depth_int16_rows<level::Sse41>(phase, scale, depth, count, nullptr);
}

}  // namespace tofkern::pointcloud
