// Phase times a per-pixel factor. The three phase codes that mean "no
// measurement" become depth codes, so the reason survives into the depth plane;
// every other value, negative ones included, is scaled like a phase.
#include "common/encodings.h"
#include "pointcloud/pointcloud.h"

namespace tofkern::pointcloud {

void phase_to_depth_float_scalar(const int16_t* phase, const float* scale, float* depth, uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) {
    const int16_t p = phase[k];
    depth[k] = is_depth_coded_phase(p) ? float_depth_code(p) : static_cast<float>(p) * scale[k];
  }
}

void phase_to_depth_int16_scalar(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) {
    const int16_t p = phase[k];
    if (is_depth_coded_phase(p)) {
      depth[k] = int16_depth_code(p);
    } else {
      // Fits in 32 bits; the arithmetic shift rounds toward minus infinity and
      // the one result out of range (-32768 x -32768) wraps to -32768.
      const int32_t product = static_cast<int32_t>(p) * static_cast<int32_t>(scale[k]);
      depth[k] = static_cast<int16_t>(product >> 15);
    }
  }
}

}  // namespace tofkern::pointcloud
