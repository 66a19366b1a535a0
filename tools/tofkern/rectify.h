// Rectified depth: the depth re-projected onto the pinhole grid of the same
// camera matrix without distortion, the image a pinhole consumer (Open3D's
// create_from_depth_image, ROS's image_rect) expects beside K alone.
//
// Each valid point (x, y, z) goes to the pixel nearest its projection
// u = fx x / z + cx, v = fy y / z + cy (pixel centres at whole numbers,
// rounded half up: floor(u + 0.5)), in double precision; where several
// points land on one pixel the nearest (smallest z) stays. A pixel no point
// lands on is a hole: NaN. No depth is interpolated or invented, so a
// pixel's depth is always that of one point of the frame.
#pragma once

#include <array>
#include <cstdint>

#include "camera.h"

namespace tofkern_cli {

// `vertices`: x, y, z per pixel (metres; z not positive or not finite:
// invalid). `depth`: width x height metres along the optical axis.
void rectify_depth(const float* vertices, uint64_t width, uint64_t height, const std::array<float, 11>& intrinsics,
                   float* depth);

// The camera of the rectified grid: the same, with every distortion
// coefficient 0.
Camera rectified_camera(const Camera& camera);

}  // namespace tofkern_cli
