#include "calibration.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "nesting.h"
#include "output.h"

namespace tofkern_cli {

namespace {

constexpr size_t kMaxCalibrationBytes = size_t{1} << 20;
// OpenCV's parsers recurse once per level and a calibration file nests three
// deep; the bound leaves room for any file OpenCV writes, and keeps the
// recursion a few hundred kilobytes of stack at most.
constexpr size_t kMaxCalibrationDepth = 256;

// Finite values beyond the float range become its largest magnitude, which
// every bound of the camera record refuses by name.
float to_float(double v) {
  const double largest = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(v, -largest, largest));
}

// The shortest text that reads back as the same float; an exponent always
// after a decimal point ("4.0e-04", not "4e-04"), which YAML 1.1 readers
// would take for a string.
std::string number(float v) {
  char text[64];
  // to_chars writes no terminating zero, so the string is built from the range that ends at the
  // returned pointer.
  std::string s(text, std::to_chars(text, text + sizeof text, v).ptr);
  const size_t e = s.find('e');
  if (e != std::string::npos && s.find('.') == std::string::npos) s.insert(e, ".0");
  return s;
}

}  // namespace

std::array<float, 11> read_opencv_calibration(const std::string& path) {
  // Bounded and checked like every input, then parsed from memory by
  // OpenCV's own reader: it reads exactly what OpenCV writes (the YAML 1.0
  // header and !!opencv-matrix tags included), in all three formats.
  const std::string text = read_bounded_file(path, "calibration file", kMaxCalibrationBytes);
  const std::string origin = path == "-" ? "standard input" : path;
  auto fail = [&](const std::string& what) -> void { throw ToolError(origin + ": " + what); };
  if (text.empty()) fail("empty calibration file");
  if (opencv_nesting(text) > kMaxCalibrationDepth)
    fail("nested more than " + std::to_string(kMaxCalibrationDepth) + " levels deep; not a calibration file");
  cv::Mat matrix, distortion;
  double width = 0, height = 0;
  try {
    cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    if (!fs.isOpened()) fail("not a calibration file OpenCV can read");
    for (const char* key : {"camera_matrix", "distortion_coefficients", "image_width", "image_height"})
      if (fs[key].empty()) fail(std::string("missing '") + key + "'");
    if (!fs["image_width"].isInt() || !fs["image_height"].isInt())
      fail("'image_width' and 'image_height' must be integers");
    width = static_cast<int>(fs["image_width"]);
    height = static_cast<int>(fs["image_height"]);
    fs["camera_matrix"] >> matrix;
    fs["distortion_coefficients"] >> distortion;
  } catch (const cv::Exception& e) {
    std::string what = e.err.empty() ? e.what() : e.err;
    const size_t newline = what.find('\n');
    if (newline != std::string::npos) what.resize(newline);
    fail("not a calibration file OpenCV can read: " + what);
  } catch (const ToolError&) {
    throw;
  } catch (const std::exception& e) {  // what else OpenCV's reader throws, out of memory included
    fail(std::string("not a calibration file OpenCV can read: ") + e.what());
  }
  if (!(width >= 1 && width <= 65536 && height >= 1 && height <= 65536))
    fail("'image_width' and 'image_height' must lie in 1..65536");
  if (matrix.rows != 3 || matrix.cols != 3 || matrix.channels() != 1) fail("'camera_matrix' must be a 3x3 matrix");
  if (distortion.channels() != 1 || (distortion.rows != 1 && distortion.cols != 1))
    fail("'distortion_coefficients' must be a row or column of numbers");
  matrix.convertTo(matrix, CV_64F);
  distortion.convertTo(distortion, CV_64F);
  const size_t count = distortion.total();
  if (count != 4 && count != 5 && count != 8 && count != 12 && count != 14)
    fail("'distortion_coefficients' must hold 4, 5, 8, 12 or 14 numbers, not " + std::to_string(count));
  const double* d = distortion.ptr<double>();
  for (size_t k = 0; k < count; ++k)
    if (!std::isfinite(d[k])) fail("'distortion_coefficients' must be finite");
  for (size_t k = 5; k < count; ++k)
    if (d[k] != 0)
      fail("distortion coefficient " + std::to_string(k) +
           " is not 0: only the pinhole model with k1, k2, p1, p2, k3 is supported");
  const auto m = [&](int r, int c) { return matrix.at<double>(r, c); };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (!std::isfinite(m(r, c))) fail("'camera_matrix' must be finite");
  if (m(0, 1) != 0) fail("'camera_matrix' has skew; only a matrix without skew is supported");
  if (m(1, 0) != 0 || m(2, 0) != 0 || m(2, 1) != 0 || m(2, 2) != 1)
    fail("'camera_matrix' must have the form [fx 0 cx; 0 fy cy; 0 0 1]");
  if (!(m(0, 0) > 0 && m(1, 1) > 0)) fail("'camera_matrix' focal lengths must be positive");
  // OpenCV orders the coefficients k1, k2, p1, p2, k3; the camera record k1,
  // k2, k3, p1, p2.
  return {to_float(width),   to_float(height),  to_float(m(0, 0)),
          to_float(m(1, 1)), to_float(m(0, 2)), to_float(m(1, 2)),
          to_float(d[0]),    to_float(d[1]),    to_float(count > 4 ? d[4] : 0.0),
          to_float(d[2]),    to_float(d[3])};
}

// The nine numbers go out column by column: fx, 0, 0, then 0, fy, 0, then cx, cy, 1. Distortion is
// not part of the output.
std::string open3d_intrinsics_json(const Camera& c) {
  const auto& f = c.intrinsics;
  return "{\n  \"width\": " + std::to_string(c.width()) + ",\n  \"height\": " + std::to_string(c.height()) +
         ",\n  \"intrinsic_matrix\": [" + number(f[2]) + ", 0, 0, 0, " + number(f[3]) + ", 0, " + number(f[4]) + ", " +
         number(f[5]) + ", 1]\n}\n";
}

// Matrices are written row by row here, unlike in the Open3D output. The distortion goes out as
// f[6], f[7], f[9], f[10], f[8], which restores the k1, k2, p1, p2, k3 order that the reader
// rearranged. Rectification is the identity, and the projection is the camera matrix with a fourth
// column of zeros.
std::string ros_camera_info_yaml(const Camera& c, const std::string& camera_name) {
  const auto& f = c.intrinsics;
  const std::string fx = number(f[2]), fy = number(f[3]), cx = number(f[4]), cy = number(f[5]);
  return "image_width: " + std::to_string(c.width()) + "\nimage_height: " + std::to_string(c.height()) +
         "\ncamera_name: " + camera_name + "\ncamera_matrix:\n  rows: 3\n  cols: 3\n  data: [" + fx + ", 0, " + cx +
         ", 0, " + fy + ", " + cy +
         ", 0, 0, 1]\ndistortion_model: plumb_bob\ndistortion_coefficients:\n  rows: 1\n"
         "  cols: 5\n  data: [" +
         number(f[6]) + ", " + number(f[7]) + ", " + number(f[9]) + ", " + number(f[10]) + ", " + number(f[8]) +
         "]\nrectification_matrix:\n  rows: 3\n  cols: 3\n  data: [1, 0, 0, 0, 1, 0, 0, 0, 1]\n"
         "projection_matrix:\n  rows: 3\n  cols: 4\n  data: [" +
         fx + ", 0, " + cx + ", 0, 0, " + fy + ", " + cy + ", 0, 0, 0, 1, 0]\n";
}

}  // namespace tofkern_cli
