// Lens calibration in and out: intrinsics and distortion from an OpenCV
// calibration file, and the camera's intrinsics in the forms Open3D and ROS
// read.
#pragma once

#include <array>
#include <string>

#include "camera.h"

namespace tofkern_cli {

// Reads image_width, image_height, camera_matrix and distortion_coefficients
// from a file written by cv::FileStorage (YAML, JSON or XML), as OpenCV's
// camera calibration writes it, into the library's camera record
// (image_width, image_height, fx, fy, cx, cy, k1, k2, k3, p1, p2). Throws
// ToolError naming the file and the problem; refuses what the pinhole model
// cannot hold (skew, rational or thin-prism coefficients).
std::array<float, 11> read_opencv_calibration(const std::string& path);

// Open3D's PinholeCameraIntrinsic JSON (width, height, the column-major 3x3
// matrix); the distortion is not part of it.
std::string open3d_intrinsics_json(const Camera& camera);
// A ROS sensor_msgs/CameraInfo YAML as camera_calibration_parsers writes it:
// plumb_bob distortion [k1, k2, p1, p2, k3].
std::string ros_camera_info_yaml(const Camera& camera, const std::string& camera_name);

}  // namespace tofkern_cli
