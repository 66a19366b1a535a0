#include "rectify.h"

#include <cmath>
#include <limits>

#include "depth_rules.h"

namespace tofkern_cli {

void rectify_depth(const float* vertices, uint64_t width, uint64_t height, const std::array<float, 11>& intrinsics,
                   float* depth) {
  const uint64_t n = width * height;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (uint64_t k = 0; k < n; ++k) depth[k] = nan;
  const double fx = intrinsics[2], fy = intrinsics[3], cx = intrinsics[4], cy = intrinsics[5];
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  for (uint64_t k = 0; k < n; ++k) {
    const float* v = vertices + 3 * k;
    if (!valid_depth(v[2])) continue;
    const double z = v[2];
    const double column = std::floor(fx * static_cast<double>(v[0]) / z + cx + 0.5);
    const double row = std::floor(fy * static_cast<double>(v[1]) / z + cy + 0.5);
    // In range before any conversion (NaN fails both tests).
    if (!(column >= 0 && column < w && row >= 0 && row < h)) continue;
    float& at = depth[static_cast<uint64_t>(row) * width + static_cast<uint64_t>(column)];
    if (!(at <= v[2])) at = v[2];  // the nearest point; a hole holds NaN, which every depth replaces
  }
}

Camera rectified_camera(const Camera& camera) {
  Camera out = camera;
  for (int k = 6; k < 11; ++k) out.intrinsics[k] = 0;
  return out;
}

}  // namespace tofkern_cli
