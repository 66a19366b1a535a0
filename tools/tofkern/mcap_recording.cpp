#include "mcap_recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sstream>

#include "depth_rules.h"
#include "outputs.h"
#include "tofkern.h"

namespace tofkern_cli {

namespace {

// rosbag2 records each topic's QoS; these are ROS 2's defaults for a
// publisher (reliable, volatile, the last 10 messages, no deadline).
constexpr const char* kQos =
    "- history: keep_last\n  depth: 10\n  reliability: reliable\n  durability: volatile\n"
    "  deadline:\n    sec: 9223372036\n    nsec: 854775807\n  lifespan:\n    sec: 9223372036\n"
    "    nsec: 854775807\n  liveliness: automatic\n  liveliness_lease_duration:\n    sec: 9223372036\n"
    "    nsec: 854775807\n  avoid_ros_namespace_conventions: false\n";

std::string cause() { return std::strerror(errno); }

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat x, y;
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

ros::CameraInfo camera_info_of(const Camera& camera, bool distortion_free) {
  const auto& f = camera.intrinsics;
  ros::CameraInfo info;
  info.width = static_cast<uint32_t>(camera.width());
  info.height = static_cast<uint32_t>(camera.height());
  // The camera record orders k1, k2, k3, p1, p2; plumb_bob k1, k2, p1, p2, k3.
  if (!distortion_free) info.d = {f[6], f[7], f[9], f[10], f[8]};
  info.k = {f[2], 0, f[4], 0, f[3], f[5], 0, 0, 1};
  info.r = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  info.p = {f[2], 0, f[4], 0, 0, f[3], f[5], 0, 0, 0, 1, 0};
  return info;
}

}  // namespace

uint64_t parse_seconds(const std::string& text, const std::string& what) {
  const auto fail = [&]() -> uint64_t {
    throw ToolError(what + " must be a number of seconds (digits, optionally a point and up to 9 more), not '" + text +
                    "'");
  };
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  if (whole.empty() || whole.size() > 11 || fraction.size() > 9 || (point != std::string::npos && fraction.empty()))
    return fail();
  uint64_t seconds = 0, nanoseconds = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return fail();
    seconds = seconds * 10 + static_cast<uint64_t>(c - '0');
  }
  for (size_t k = 0; k < 9; ++k) {
    const char c = k < fraction.size() ? fraction[k] : '0';
    if (c < '0' || c > '9') return fail();
    nanoseconds = nanoseconds * 10 + static_cast<uint64_t>(c - '0');
  }
  return seconds * 1000000000u + nanoseconds;  // at most 11 digits of seconds: no overflow
}

uint64_t McapPlan::stamp(uint64_t index) const {
  if (!stamps_ns.empty()) {
    if (index >= stamps_ns.size())
      throw ToolError("the stamps file holds " + std::to_string(stamps_ns.size()) + " stamps, and frame " +
                      std::to_string(index) + " needs one more");
    return stamps_ns[index];
  }
  if (period_ns != 0 && index > (std::numeric_limits<uint64_t>::max() - start_ns) / period_ns)
    throw ToolError("the stamp of frame " + std::to_string(index) + " overflows");
  return start_ns + index * period_ns;
}

namespace {

// The options' values alone, each checked; throws UsageError.
McapPlan values_of(const McapOptions& o) {
  McapPlan plan;
  plan.file = o.file;
  // The extension keeps the file apart from every other file a run writes.
  const std::string base = base_of(o.file);
  if (base.size() <= 5 || base.compare(base.size() - 5, 5, ".mcap") != 0 || base.rfind(kPartialPrefix, 0) == 0)
    throw UsageError("--mcap needs a file name ending in .mcap, not '" + o.file + "'");
  if (o.depth_encoding != "32FC1" && o.depth_encoding != "16UC1")
    throw UsageError("--mcap-depth must be 32FC1 (metres) or 16UC1 (millimetres), not '" + o.depth_encoding + "'");
  plan.millimetres = o.depth_encoding == "16UC1";
  if (o.compression == "zstd")
    plan.compression = mcap::Compression::zstd;
  else if (o.compression == "lz4")
    plan.compression = mcap::Compression::lz4;
  else if (o.compression == "none")
    plan.compression = mcap::Compression::none;
  else
    throw UsageError("--mcap-compression must be zstd, lz4 or none, not '" + o.compression + "'");
  if (o.topic_prefix.empty() || o.topic_prefix.front() != '/' ||
      (o.topic_prefix.size() > 1 && o.topic_prefix.back() == '/'))
    throw UsageError("--topic-prefix must start with '/' and not end with one (e.g. /camera), not '" + o.topic_prefix +
                     "'");
  plan.topic_prefix = o.topic_prefix == "/" ? "" : o.topic_prefix;
  if (o.frame_id.empty()) throw UsageError("--frame-id must not be empty");
  plan.frame_id = o.frame_id;
  try {
    plan.period_ns = parse_seconds(o.period, "--stamp-period");
    plan.start_ns = parse_seconds(o.start, "--stamp-start");
  } catch (const UsageError&) {
    throw;
  } catch (const ToolError& e) {
    throw UsageError(e.what());
  }
  return plan;
}

}  // namespace

void check_mcap_options(const McapOptions& o) { (void)values_of(o); }

McapPlan plan_mcap(const McapOptions& o, uint64_t frames, const std::vector<std::string>& inputs,
                   const std::string& run_folder) {
  McapPlan plan = values_of(o);
  if (!o.stamps.empty()) {
    const std::string text = read_bounded_file(o.stamps, "stamps file", size_t{64} << 20);
    std::istringstream lines(text);
    std::string line;
    uint64_t number = 0;
    while (std::getline(lines, line)) {
      ++number;
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (line.empty()) continue;
      const uint64_t ns = parse_seconds(line, o.stamps + " line " + std::to_string(number));
      if (!plan.stamps_ns.empty() && ns < plan.stamps_ns.back())
        throw ToolError(o.stamps + " line " + std::to_string(number) + ": stamps must not go back in time");
      plan.stamps_ns.push_back(ns);
    }
    if (plan.stamps_ns.empty()) throw ToolError("stamps file '" + o.stamps + "' holds no stamp");
    if (frames > plan.stamps_ns.size())
      throw ToolError("stamps file '" + o.stamps + "' holds " + std::to_string(plan.stamps_ns.size()) + " stamps for " +
                      std::to_string(frames) + " frames");
  }
  // Every stamp must fit a ROS 2 header.
  if (frames > 0) (void)ros::header_at(plan.stamp(frames - 1), plan.frame_id);

  const std::string folder = folder_of(o.file);
  std::string run = run_folder.empty() ? "." : run_folder;
  while (run.size() > 1 && run.back() == '/') run.pop_back();
  struct stat info;
  if (folder == run && ::stat(folder.c_str(), &info) != 0) return plan;  // the run creates it
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw ToolError("--mcap: the folder '" + folder + "' does not exist");
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw ToolError("--mcap: cannot write to the folder '" + folder + "': " + cause());
  if (::stat(o.file.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    throw ToolError("--mcap: '" + o.file + "' is " + file_kind(info.st_mode) + ", not a file");
  for (const std::string& input : inputs)
    if (!input.empty() && input != "-" && same_file(o.file, input))
      throw ToolError("--mcap would replace the input '" + input + "'");
  return plan;
}

McapRecording::McapRecording(const McapPlan& plan, const Camera& camera, uint64_t width, uint64_t height)
    : plan_(plan),
      width_(width),
      height_(height),
      info_(camera_info_of(camera, false)),
      rectified_info_(camera_info_of(camera, true)) {
  temporary_ = folder_of(plan.file) + "/" + kPartialPrefix + base_of(plan.file);
  fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0 && errno == EEXIST && ::unlink(temporary_.c_str()) == 0)
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) throw ToolError("cannot write '" + plan.file + "': " + cause());
  try {
    mcap::Writer::Options options;
    options.profile = "ros2";
    options.library = "tofkern " + std::to_string(TOFKERN_VERSION_MAJOR) + "." + std::to_string(TOFKERN_VERSION_MINOR) +
                      "." + std::to_string(TOFKERN_VERSION_PATCH);
    options.compression = plan.compression;
    writer_ = std::make_unique<mcap::Writer>([this](const uint8_t* d, size_t n) { sink(d, n); }, options);
    const uint16_t image = writer_->add_schema(ros::kImageType, "ros2msg", ros::image_schema());
    const uint16_t info = writer_->add_schema(ros::kCameraInfoType, "ros2msg", ros::camera_info_schema());
    const uint16_t cloud = writer_->add_schema(ros::kPointCloud2Type, "ros2msg", ros::point_cloud2_schema());
    const mcap::Writer::Metadata qos = {{"offered_qos_profiles", kQos}};
    const std::string& p = plan.topic_prefix;
    depth_ = writer_->add_channel(image, p + "/depth/image_raw", "cdr", qos);
    depth_info_ = writer_->add_channel(info, p + "/depth/camera_info", "cdr", qos);
    confidence_ = writer_->add_channel(image, p + "/confidence/image_raw", "cdr", qos);
    confidence_info_ = writer_->add_channel(info, p + "/confidence/camera_info", "cdr", qos);
    points_ = writer_->add_channel(cloud, p + "/points", "cdr", qos);
    if (plan.rectified) {
      rect_ = writer_->add_channel(image, p + "/depth_rect/image_rect", "cdr", qos);
      rect_info_ = writer_->add_channel(info, p + "/depth_rect/camera_info", "cdr", qos);
    }
  } catch (...) {
    ::close(fd_);
    ::unlink(temporary_.c_str());
    throw;
  }
}

McapRecording::~McapRecording() {
  if (fd_ >= 0) ::close(fd_);
  if (!finished_) ::unlink(temporary_.c_str());
}

void McapRecording::sink(const uint8_t* data, size_t bytes) {
  sha_.update(data, bytes);
  while (bytes > 0) {
    const ssize_t wrote = ::write(fd_, data, bytes);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = ENOSPC;
      throw ToolError("cannot write '" + plan_.file + "': " + cause());
    }
    data += wrote;
    bytes -= static_cast<size_t>(wrote);
  }
}

McapRecording::Frame McapRecording::encode(uint64_t index, const FramePlanes& planes, const float* rectified) const {
  const uint64_t n = width_ * height_;
  const uint32_t w = static_cast<uint32_t>(width_), h = static_cast<uint32_t>(height_);
  const uint64_t time = plan_.stamp(index);
  const ros::Header header = ros::header_at(time, plan_.frame_id);
  Frame frame;
  frame.index = index;
  // Each message goes into the frame's chunk as soon as it is made.
  auto add = [&](uint16_t channel, const std::string& cdr) {
    frame.chunk.add_message(channel, static_cast<uint32_t>(index), time, time,
                            reinterpret_cast<const uint8_t*>(cdr.data()), cdr.size());
  };

  // Depth as the PNG and .npy outputs hold it: metres along the axis, NaN
  // where invalid, or their millimetres, 0 where invalid.
  std::vector<float> metres(n);
  depth_metres(planes.vertices.data(), n, DepthKind::axial, metres.data());
  auto depth_image = [&](const float* depth) {
    if (!plan_.millimetres) return ros::image(header, h, w, "32FC1", 4 * w, depth, 4 * n);
    std::vector<uint16_t> mm(n);
    millimetres_of(depth, n, mm.data());
    return ros::image(header, h, w, "16UC1", 2 * w, mm.data(), 2 * n);
  };
  add(depth_, depth_image(metres.data()));
  metres = {};
  add(depth_info_, ros::camera_info(header, info_));

  std::vector<uint16_t> confidence(n);
  confidence_samples(planes.confidence.data(), n, confidence.data());
  add(confidence_, ros::image(header, h, w, "mono16", 2 * w, confidence.data(), 2 * n));
  add(confidence_info_, ros::camera_info(header, info_));

  // x, y, z and confidence, two bytes of zeros to a 16-byte point.
  std::vector<uint8_t> points(16 * n, 0);
  bool dense = true;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (uint64_t k = 0; k < n; ++k) {
    const float* v = planes.vertices.data() + 3 * k;
    float xyz[3] = {v[0], v[1], v[2]};
    if (!valid_depth(v[2])) {
      xyz[0] = xyz[1] = xyz[2] = nan;
      dense = false;
    }
    std::memcpy(&points[16 * k], xyz, sizeof xyz);
    std::memcpy(&points[16 * k + 12], &confidence[k], 2);
  }
  const std::vector<ros::PointField> fields = {{"x", 0, ros::kFloat32, 1},
                                               {"y", 4, ros::kFloat32, 1},
                                               {"z", 8, ros::kFloat32, 1},
                                               {"confidence", 12, ros::kUint16, 1}};
  add(points_, ros::point_cloud2(header, h, w, fields, 16, points.data(), points.size(), dense));
  if (plan_.rectified && rectified) {
    add(rect_, depth_image(rectified));
    add(rect_info_, ros::camera_info(header, rectified_info_));
  }
  frame.chunk.seal(plan_.compression);
  return frame;
}

void McapRecording::write(Frame&& frame) {
  writer_->write_chunk(frame.chunk);
  ++frames_;
}

void McapRecording::finish(RunFolder& out, std::FILE* log) {
  if (finished_) return;
  writer_->finish();
  const int fd = fd_;
  fd_ = -1;
  if (::fsync(fd) != 0 || ::close(fd) != 0) throw ToolError("cannot write '" + plan_.file + "': " + cause());
  RunFolder::Staged staged;
  staged.record.role = "mcap";
  staged.record.path = base_of(plan_.file);
  staged.record.bytes = writer_->bytes_written();
  staged.record.sha256 = sha_.hex();
  staged.temporary = temporary_;
  if (same_file(folder_of(plan_.file), out.folder())) {
    std::vector<RunFolder::Staged> files = {staged};
    out.commit_run_files(files);
  } else {
    if (std::rename(temporary_.c_str(), plan_.file.c_str()) != 0)
      throw ToolError("cannot write '" + plan_.file + "': " + cause());
    const int folder = ::open(folder_of(plan_.file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
  }
  finished_ = true;
  if (log)
    std::fprintf(log, "wrote %s: ROS 2 recording (MCAP) of %llu frame%s\n", plan_.file.c_str(),
                 static_cast<unsigned long long>(frames_), frames_ == 1 ? "" : "s");
}

}  // namespace tofkern_cli
