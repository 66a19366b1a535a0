// The ROS 2 messages of a depth camera, serialised as ROS 2 does: CDR,
// little-endian (the encapsulation header 00 01 00 00), every primitive
// aligned to its size counted from the end of that header, strings with
// their terminating NUL counted in their length, sequences as a uint32
// count then the elements. With each type, its ros2msg schema: the .msg
// definition, then every type it uses after a line of 80 '=' and a
// "MSG: <package>/<Type>" line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tofkern_cli::ros {

// builtin_interfaces/Time and std_msgs/Header.
struct Header {
  int32_t sec = 0;
  uint32_t nanosec = 0;
  std::string frame_id;
};
// A time in nanoseconds since the epoch as a Header's stamp (seconds
// beyond the int32 range are refused).
Header header_at(uint64_t nanoseconds, const std::string& frame_id);

// Schema names and ros2msg texts.
extern const char* const kImageType;        // sensor_msgs/msg/Image
extern const char* const kCameraInfoType;   // sensor_msgs/msg/CameraInfo
extern const char* const kPointCloud2Type;  // sensor_msgs/msg/PointCloud2
std::string image_schema();
std::string camera_info_schema();
std::string point_cloud2_schema();

// sensor_msgs/msg/Image: `height` rows of `step` bytes, little-endian samples.
std::string image(const Header& header, uint32_t height, uint32_t width, const std::string& encoding, uint32_t step,
                  const void* data, size_t bytes);

// sensor_msgs/msg/CameraInfo with the plumb_bob model: d = k1, k2, p1, p2, k3;
// k, r, p row-major; binning 0 and an empty region of interest (the whole
// image).
struct CameraInfo {
  uint32_t height = 0, width = 0;
  std::array<double, 5> d{};
  std::array<double, 9> k{}, r{};
  std::array<double, 12> p{};
};
std::string camera_info(const Header& header, const CameraInfo& info);

// sensor_msgs/msg/PointField datatypes.
enum PointDatatype : uint8_t { kUint16 = 4, kFloat32 = 7 };
struct PointField {
  std::string name;
  uint32_t offset;
  uint8_t datatype;
  uint32_t count;
};
// sensor_msgs/msg/PointCloud2, little-endian points of `point_step` bytes.
std::string point_cloud2(const Header& header, uint32_t height, uint32_t width, const std::vector<PointField>& fields,
                         uint32_t point_step, const void* data, size_t bytes, bool is_dense);

}  // namespace tofkern_cli::ros
