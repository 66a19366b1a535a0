// Phase times a per-pixel factor. The three phase codes that mean "no
// measurement" become depth codes, so the reason survives into the depth plane;
// every other value, negative ones included, is scaled like a phase.
#include "pointcloud/depth_rules.h"
#include "pointcloud/pointcloud.h"

namespace tofkern::pointcloud {

void phase_to_depth_float_scalar(const int16_t* phase, const float* scale, float* depth, uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) depth[k] = depth_float_of(phase[k], scale[k]);
}

void phase_to_depth_int16_scalar(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) depth[k] = depth_int16_of(phase[k], scale[k]);
}

}  // namespace tofkern::pointcloud
