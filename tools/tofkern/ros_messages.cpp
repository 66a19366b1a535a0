#include "ros_messages.h"

#include <cstring>
#include <limits>

#include "output.h"

namespace tofkern_cli::ros {

namespace {

// The definitions' fields and constants, as the ROS 2 packages define them
// (their comments left out).
constexpr const char* kTimeMsg = "int32 sec\nuint32 nanosec\n";
constexpr const char* kHeaderMsg = "builtin_interfaces/Time stamp\nstring frame_id\n";
constexpr const char* kImageMsg =
    "std_msgs/Header header\nuint32 height\nuint32 width\nstring encoding\nuint8 is_bigendian\nuint32 step\n"
    "uint8[] data\n";
constexpr const char* kRegionOfInterestMsg =
    "uint32 x_offset\nuint32 y_offset\nuint32 height\nuint32 width\nbool do_rectify\n";
constexpr const char* kCameraInfoMsg =
    "std_msgs/Header header\nuint32 height\nuint32 width\nstring distortion_model\nfloat64[] d\nfloat64[9] k\n"
    "float64[9] r\nfloat64[12] p\nuint32 binning_x\nuint32 binning_y\nRegionOfInterest roi\n";
constexpr const char* kPointFieldMsg =
    "uint8 INT8    = 1\nuint8 UINT8   = 2\nuint8 INT16   = 3\nuint8 UINT16  = 4\nuint8 INT32   = 5\n"
    "uint8 UINT32  = 6\nuint8 FLOAT32 = 7\nuint8 FLOAT64 = 8\nstring name\nuint32 offset\nuint8 datatype\n"
    "uint32 count\n";
constexpr const char* kPointCloud2Msg =
    "std_msgs/Header header\nuint32 height\nuint32 width\nPointField[] fields\nbool is_bigendian\n"
    "uint32 point_step\nuint32 row_step\nuint8[] data\nbool is_dense\n";

std::string dependency(const char* name, const char* text) {
  return std::string(80, '=') + "\nMSG: " + name + "\n" + text;
}

// CDR, little-endian: alignment counts from the end of the 4-byte
// encapsulation header.
class Cdr {
 public:
  explicit Cdr(size_t reserve) {
    out_.reserve(reserve + 256);
    out_.append("\x00\x01\x00\x00", 4);
  }
  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(uint32_t v) {
    align(4);
    for (int b = 0; b < 4; ++b) out_.push_back(static_cast<char>(v >> (8 * b)));
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void f64(double v) {
    align(8);
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int b = 0; b < 8; ++b) out_.push_back(static_cast<char>(bits >> (8 * b)));
  }
  void string(const std::string& s) {
    u32(count(s.size() + 1));
    out_ += s;
    out_.push_back('\0');
  }
  void bytes(const void* data, size_t n) {
    u32(count(n));
    out_.append(static_cast<const char*>(data), n);
  }
  void header(const Header& h) {
    i32(h.sec);
    u32(h.nanosec);
    string(h.frame_id);
  }
  static uint32_t count(size_t n) {
    if (n > std::numeric_limits<uint32_t>::max()) throw ToolError("a ROS message field exceeds 4 GiB");
    return static_cast<uint32_t>(n);
  }
  std::string take() { return std::move(out_); }

 private:
  void align(size_t n) {
    while ((out_.size() - 4) % n != 0) out_.push_back('\0');
  }
  std::string out_;
};

}  // namespace

const char* const kImageType = "sensor_msgs/msg/Image";
const char* const kCameraInfoType = "sensor_msgs/msg/CameraInfo";
const char* const kPointCloud2Type = "sensor_msgs/msg/PointCloud2";

Header header_at(uint64_t nanoseconds, const std::string& frame_id) {
  const uint64_t seconds = nanoseconds / 1000000000u;
  if (seconds > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    throw ToolError("a time stamp lies beyond the year 2038, which a ROS 2 header cannot hold");
  return {static_cast<int32_t>(seconds), static_cast<uint32_t>(nanoseconds % 1000000000u), frame_id};
}

std::string image_schema() {
  return kImageMsg + dependency("std_msgs/Header", kHeaderMsg) + dependency("builtin_interfaces/Time", kTimeMsg);
}

std::string camera_info_schema() {
  return kCameraInfoMsg + dependency("std_msgs/Header", kHeaderMsg) + dependency("builtin_interfaces/Time", kTimeMsg) +
         dependency("sensor_msgs/RegionOfInterest", kRegionOfInterestMsg);
}

std::string point_cloud2_schema() {
  return kPointCloud2Msg + dependency("std_msgs/Header", kHeaderMsg) + dependency("builtin_interfaces/Time", kTimeMsg) +
         dependency("sensor_msgs/PointField", kPointFieldMsg);
}

std::string image(const Header& header, uint32_t height, uint32_t width, const std::string& encoding, uint32_t step,
                  const void* data, size_t bytes) {
  Cdr cdr(bytes);
  cdr.header(header);
  cdr.u32(height);
  cdr.u32(width);
  cdr.string(encoding);
  cdr.u8(0);  // is_bigendian
  cdr.u32(step);
  cdr.bytes(data, bytes);
  return cdr.take();
}

std::string camera_info(const Header& header, const CameraInfo& info) {
  Cdr cdr(0);
  cdr.header(header);
  cdr.u32(info.height);
  cdr.u32(info.width);
  cdr.string("plumb_bob");
  cdr.u32(static_cast<uint32_t>(info.d.size()));
  for (double v : info.d) cdr.f64(v);
  for (double v : info.k) cdr.f64(v);
  for (double v : info.r) cdr.f64(v);
  for (double v : info.p) cdr.f64(v);
  cdr.u32(0);                              // binning_x
  cdr.u32(0);                              // binning_y
  for (int k = 0; k < 4; ++k) cdr.u32(0);  // roi: x_offset, y_offset, height, width
  cdr.u8(0);                               // roi.do_rectify
  return cdr.take();
}

std::string point_cloud2(const Header& header, uint32_t height, uint32_t width, const std::vector<PointField>& fields,
                         uint32_t point_step, const void* data, size_t bytes, bool is_dense) {
  Cdr cdr(bytes);
  cdr.header(header);
  cdr.u32(height);
  cdr.u32(width);
  cdr.u32(Cdr::count(fields.size()));
  for (const PointField& f : fields) {
    cdr.string(f.name);
    cdr.u32(f.offset);
    cdr.u8(f.datatype);
    cdr.u32(f.count);
  }
  cdr.u8(0);  // is_bigendian
  cdr.u32(point_step);
  cdr.u32(Cdr::count(static_cast<size_t>(point_step) * width));
  cdr.bytes(data, bytes);
  cdr.u8(is_dense ? 1 : 0);
  return cdr.take();
}

}  // namespace tofkern_cli::ros
