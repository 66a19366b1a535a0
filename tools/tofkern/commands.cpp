#include "commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <vector>

#include "calibration.h"
#include "camera.h"
#include "depth_rules.h"
#include "images.h"
#include "output.h"
#include "outputs.h"
#include "ply.h"
#include "rectify.h"
#include "scene.h"
#include "sha256.h"
#include "tofkern.h"

namespace tofkern_cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr uint64_t kMaxSide = 65536;
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

void print_times(std::FILE* log, const char* title, const std::vector<StageTime>& times) {
  std::fprintf(log, "%s\n", title);
  for (const StageTime& t : times) {
    std::fprintf(log, "  %-32s %9.3f ms", t.stage.c_str(), t.milliseconds);
    if (!t.note.empty()) std::fprintf(log, "  (%s)", t.note.c_str());
    std::fprintf(log, "\n");
  }
}

void print_codes(std::FILE* log, const CodeCounts& c) {
  std::fprintf(log,
               "pixels by phase code:\n  valid %llu, weak -32767: %llu, saturated -32766: %llu, "
               "stream invalid -32765: %llu, sentinel -32764: %llu, other negative: %llu\n",
               static_cast<unsigned long long>(c.valid), static_cast<unsigned long long>(c.weak),
               static_cast<unsigned long long>(c.saturated), static_cast<unsigned long long>(c.stream_invalid),
               static_cast<unsigned long long>(c.sentinel), static_cast<unsigned long long>(c.other));
}

double percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0;
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal) { stop_signal = signal; }

// SIGINT and SIGTERM only ask the frame loop to stop after the frame in
// progress; the previous handlers come back when the run ends.
class StopSignals {
 public:
  StopSignals() {
    stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
  }
  int received() const { return stop_signal; }

 private:
  struct sigaction old_int_ {
  }, old_term_{};
};

Json camera_json(const Camera& camera) { return Json::parse(camera_to_json(camera)); }

// Size and digest of an input file, read once in large pieces.
Json input_record(const std::string& path, uint64_t* bytes_out) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) throw ToolError("cannot open '" + path + "': " + std::strerror(errno));
  Sha256 sha;
  std::vector<char> chunk(size_t{1} << 20);
  uint64_t bytes = 0;
  size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
    sha.update(chunk.data(), got);
    bytes += got;
    if (stop_signal) {  // a long input: SIGINT or SIGTERM need not wait for its digest
      std::fclose(in);
      throw Stopped{stop_signal, 0, 0};
    }
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) throw ToolError("cannot read '" + path + "': " + std::strerror(errno));
  if (bytes_out) *bytes_out = bytes;
  char* absolute = ::realpath(path.c_str(), nullptr);
  const std::string shown = absolute ? absolute : path;
  std::free(absolute);
  return {{"path", shown}, {"bytes", bytes}, {"sha256", sha.hex()}};
}

}  // namespace

ErrorStats depth_error(const float* vertices, const double* true_z, const float* reference_vertices, uint64_t pixels) {
  std::vector<double> errors;
  for (uint64_t k = 0; k < pixels; ++k) {
    if (!valid_depth(vertices[3 * k + 2]) || !valid_depth(reference_vertices[3 * k + 2])) continue;
    errors.push_back(std::fabs(static_cast<double>(vertices[3 * k + 2]) - true_z[k]) * 1000.0);
  }
  ErrorStats s;
  s.pixels = errors.size();
  s.median = percentile(errors, 0.5);
  s.p99 = percentile(errors, 0.99);
  return s;
}

std::string tool_version() {
  return std::to_string(TOFKERN_VERSION_MAJOR) + "." + std::to_string(TOFKERN_VERSION_MINOR) + "." +
         std::to_string(TOFKERN_VERSION_PATCH);
}

DemoResult run_demo(const DemoOptions& options, std::FILE* log) {
  const McapPlan mcap_plan = options.mcap.file.empty() ? McapPlan{} : plan_mcap(options.mcap, 1, {}, options.output);
  // An earlier demo in the folder is replaced; any other run's results stay
  // unless --overwrite.
  RunFolder out;
  out.open(options.output, "demo", options.overwrite ? Earlier::overwrite : Earlier::replace_same_command,
           {"depth.png", "depth_mm.png", "confidence.png", "confidence16.png", "codes.png", "points.ply",
            "points_view.png", "frame.raw", "camera.json"});

  auto start = std::chrono::steady_clock::now();
  SceneSettings settings;
  settings.seed = options.seed;
  const SyntheticFrame frame = render_demo_frame(settings);
  const double render_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const uint64_t width = frame.width, height = frame.height, n = width * height;
  std::fprintf(log,
               "tofkern demo: synthetic %llux%llu frame, range %.2f m, light %.1f cm beside the lens%s "
               "(rendered in %.1f ms)\n",
               static_cast<unsigned long long>(width), static_cast<unsigned long long>(height), frame.camera.range,
               100.0 * std::hypot(frame.light_from_centre[0], frame.light_from_centre[1]),
               options.binning ? ", 2x2 binning" : "", render_ms);

  const Road road(frame.camera, width, height, options.binning, 0, Layout::generic, /*measured_phase=*/true);
  print_times(log, "once per camera:", road.setup_times());

  FramePlanes planes = road.make_planes();
  std::vector<StageTime> times;
  road.run(reinterpret_cast<const uint8_t*>(frame.quads.data()), Layout::generic, planes, &times);
  print_times(log, "per frame (simd path):", times);

  DemoResult result;
  result.codes = count_codes(planes.phase.data(), n);
  print_codes(log, result.codes);

  Buffer<float> uncorrected(3 * n);
  road.vertices_of(planes.measured_phase.data(), uncorrected.data());
  result.corrected = depth_error(planes.vertices.data(), frame.true_z.data(), uncorrected.data(), n);
  result.uncorrected = depth_error(uncorrected.data(), frame.true_z.data(), planes.vertices.data(), n);
  std::fprintf(log, "depth error against ground truth, %llu pixels:\n",
               static_cast<unsigned long long>(result.corrected.pixels));
  std::fprintf(log, "  with corrections      median %7.2f mm   99th percentile %7.2f mm\n", result.corrected.median,
               result.corrected.p99);
  std::fprintf(log, "  without corrections   median %7.2f mm   99th percentile %7.2f mm\n", result.uncorrected.median,
               result.uncorrected.p99);

  out.header["tool_version"] = tool_version();
  out.header["command"] = "demo";
  out.header["width"] = width;
  out.header["height"] = height;
  out.header["frames_expected"] = 1;
  out.header["camera"] = camera_json(frame.camera);
  out.header["options"] = {{"layout", "generic"},
                           {"binning", options.binning},
                           {"seed", options.seed},
                           {"save_raw", options.save_raw}};
  out.header["inputs"] = Json::array();

  float near, far;
  depth_span(planes.vertices.data(), n, &near, &far);
  std::vector<uint16_t> depth_mm(n), confidence16(n);
  std::vector<uint8_t> codes(n);
  depth_millimetres(planes.vertices.data(), n, depth_mm.data());
  confidence_samples(planes.confidence.data(), n, confidence16.data());
  phase_codes(planes.phase.data(), n, codes.data());
  const std::vector<uint8_t> confidence = confidence_picture(planes.confidence.data(), n);
  const int level = options.png_compression;
  out.stage("depth_mm", "depth_mm.png", in_memory("depth_mm.png", [&](std::FILE* f) {
              return write_png_gray16(f, depth_mm.data(), width, height, level);
            }));
  out.stage("confidence", "confidence16.png", in_memory("confidence16.png", [&](std::FILE* f) {
              return write_png_gray16(f, confidence16.data(), width, height, level);
            }));
  out.stage("codes", "codes.png", in_memory("codes.png", [&](std::FILE* f) {
              return write_png_gray8(f, codes.data(), width, height, level);
            }));
  out.stage("depth_view", "depth.png", in_memory("depth.png", [&](std::FILE* f) {
              return write_png_rgb(f, depth_picture(planes.vertices.data(), width, height, near, far), level);
            }));
  out.stage("confidence_view", "confidence.png", in_memory("confidence.png", [&](std::FILE* f) {
              return write_png_gray8(f, confidence.data(), width, height, level);
            }));
  out.stage("points_ply", "points.ply", in_memory("points.ply", [&](std::FILE* f) {
              return write_ply(f, planes.vertices.data(), n, near, far, &result.points);
            }));
  out.stage("points_view", "points_view.png", in_memory("points_view.png", [&](std::FILE* f) {
              return write_png_rgb(f, oblique_view(planes.vertices.data(), n, near, far), level);
            }));
  std::string written =
      "depth.png, depth_mm.png, confidence.png, confidence16.png, codes.png, points.ply, points_view.png";
  out.commit_frame(0);
  if (options.save_raw) {
    out.stage("raw", "frame.raw",
              std::string(reinterpret_cast<const char*>(frame.quads.data()), frame.quads.size() * sizeof(uint16_t)));
    out.stage("camera", "camera.json", camera_to_json(frame.camera));
    written += ", frame.raw, camera.json";
    out.commit_run_files();
  }
  if (!mcap_plan.file.empty()) {
    McapRecording mcap(mcap_plan, frame.camera, width, height);
    mcap.write(mcap.encode(0, planes, nullptr));
    record_mcap(out, mcap.finish(), mcap.frames(), log);
  }
  out.write_manifest(true);
  std::fprintf(log, "wrote %s/: %s, %s (%llu points)\n", out.folder().c_str(), written.c_str(), kManifestName,
               static_cast<unsigned long long>(result.points));
  std::fprintf(log, "look at it in a browser: tofkern view %s --open\n", out.folder().c_str());
  if (options.save_raw)
    std::fprintf(log, "try: %s process %s/frame.raw --camera %s/camera.json --layout generic%s\n",
                 options.program.c_str(), out.folder().c_str(), out.folder().c_str(),
                 options.binning ? " --binning" : "");
  return result;
}

namespace {

// Options of a process run that change its outputs, as the manifest lists
// them (and --resume compares them).
Json process_options_json(const ProcessOptions& o) {
  Json options = {{"layout", o.layout}, {"binning", o.binning}, {"depth", o.depth},
                  {"ply", o.ply},       {"pcd", o.pcd},         {"npy", o.npy},
                  {"tiff", o.tiff},     {"preview", o.preview}, {"png_compression", o.png_compression}};
  if (o.rectify) options["rectify"] = true;  // only when asked: earlier runs' manifests stay resumable
  return options;
}

// The names a process run writes; a folder holding one of them but no
// manifest holds another run. Frames beyond 10000 are left out of the check.
std::vector<std::string> process_names(uint64_t frames) {
  std::vector<std::string> names = {"camera.json", "intrinsics_open3d.json", "camera_info.yaml",
                                    "intrinsics_open3d_rect.json", "camera_info_rect.yaml"};
  const uint64_t shown = std::min<uint64_t>(frames, 10000);
  for (uint64_t f = 0; f < shown; ++f) {
    for (const char* stem : {"depth_mm", "confidence", "codes", "preview_depth", "preview_confidence", "depth_rect_mm"})
      names.push_back(frame_name(stem, f, "png"));
    names.push_back(frame_name("points", f, "ply"));
    names.push_back(frame_name("points", f, "pcd"));
    names.push_back(frame_name("depth", f, "npy"));
    names.push_back(frame_name("depth_rect", f, "npy"));
    names.push_back(frame_name("depth", f, "tiff"));
  }
  return names;
}

// The raw frames: a regular file, or standard input ("-") read as a stream
// whose length is known only at its end.
class RawSource {
 public:
  RawSource(const std::string& path, uint64_t frame_bytes) : path_(path), frame_bytes_(frame_bytes) {
    if (path == "-") {
      fd_ = 0;
      return;
    }
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
      throw ToolError("cannot open raw file '" + path + "': " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
      throw ToolError("raw file '" + path + "' is " + file_kind(info.st_mode) + ", not a regular file");
    size_ = static_cast<uint64_t>(info.st_size);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw ToolError("cannot open raw file '" + path + "': " + std::strerror(errno));
  }
  ~RawSource() {
    if (fd_ > 0) ::close(fd_);
  }
  bool stream() const { return fd_ == 0; }
  uint64_t size() const { return size_; }
  std::string shown() const { return stream() ? "standard input" : "raw file '" + path_ + "'"; }

  void seek_frame(uint64_t frame) {
    if (::lseek(fd_, static_cast<off_t>(frame * frame_bytes_), SEEK_SET) < 0)
      throw ToolError("cannot read " + shown() + ": " + std::strerror(errno));
  }
  // Reads the next frame; false at the end of the input. A frame cut short
  // is an error.
  bool read(uint8_t* frame, uint64_t index, Sha256* digest) {
    uint64_t got = 0;
    while (got < frame_bytes_) {
      const ssize_t n = ::read(fd_, frame + got, static_cast<size_t>(std::min<uint64_t>(frame_bytes_ - got, 1 << 30)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ToolError("cannot read " + shown() + ": " + std::strerror(errno));
      if (n == 0) break;
      got += static_cast<uint64_t>(n);
    }
    if (digest) digest->update(frame, got);
    bytes_read_ += got;
    if (got == 0) return false;
    if (got < frame_bytes_)
      throw ToolError(shown() + " ended inside frame " + std::to_string(index) + " (" + std::to_string(got) + " of " +
                      std::to_string(frame_bytes_) + " bytes)");
    return true;
  }
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  std::string path_;
  uint64_t frame_bytes_;
  int fd_ = -1;
  uint64_t size_ = 0, bytes_read_ = 0;
};

// Memory the system can still give this process, bytes: the smaller of the
// available memory and the address-space limit.
uint64_t available_memory() {
  uint64_t available = std::numeric_limits<uint64_t>::max();
  if (std::FILE* meminfo = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, meminfo)) {
      unsigned long long kib;
      if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) available = kib * 1024;
    }
    std::fclose(meminfo);
  }
  struct rlimit limit;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA})
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      available = std::min<uint64_t>(available, limit.rlim_cur);
  return available;
}

// Bytes of memory that the camera tables take once (the road's projection and
// vector field, 20 bytes per pixel), and that each frame in flight takes: its
// raw frame, phase, confidence, the vertices (or the depth alone), the
// output planes and the encoded files. 38.5 bytes per pixel were measured for
// one 4096x4096 frame with PNGs, 39 estimated.
struct MemoryNeed {
  uint64_t once, per_frame;
};
MemoryNeed memory_need(const ProcessOptions& o, const Camera& camera, uint64_t pixels, uint64_t raw_bytes) {
  MemoryNeed need;
  const uint64_t frequencies = std::max<uint64_t>(1, camera.frequencies.size());
  // Per frequency its tables; several frequencies also keep their phase and
  // confidence planes, the unit rays, the distance planes and the outputs.
  need.once = frequencies * pixels * (20 + (camera.has_gradient ? 2 : 0)) + (1 << 20);
  if (frequencies > 1) need.once += pixels * (frequencies * 6 + 12 + 8 + 12 + 4);
  // phase and confidence, the vertices (or z alone), an encoded PNG
  const bool mcap = !o.mcap.file.empty();
  const bool vertices = o.ply || o.pcd || o.preview || o.depth == "radial" || frequencies > 1 || mcap || o.rectify;
  uint64_t per_pixel = 4 + (vertices ? 12 : 4) + 2 + 1;
  // The messages of a frame, its chunk and the chunk compressed.
  if (mcap) per_pixel += 4 + 2 + 16 + 3 * 22;
  if (o.rectify) per_pixel += 4 + 2 + (o.npy ? 4 : 0) + (mcap ? 3 * 4 : 0);
  if (o.npy || o.tiff || o.depth == "radial") per_pixel += 4;
  if (o.npy) per_pixel += 4;
  if (o.tiff) per_pixel += 4;
  if (o.ply || o.pcd) per_pixel += 2;
  if (o.ply) per_pixel += 16;
  if (o.pcd) per_pixel += 14;
  if (o.preview) per_pixel += 3 + 1 + 3;
  need.per_frame = raw_bytes + pixels * per_pixel + (1 << 20);
  return need;
}

std::string mebibytes(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

// One frame's outputs, encoded in memory and handed to `emit(role, name,
// bytes)` one at a time, so that only one encoded file is held at once.
class FrameEncoder {
 public:
  FrameEncoder(const ProcessOptions& o, uint64_t width, uint64_t height, const std::array<float, 11>& intrinsics)
      : o_(o),
        width_(width),
        height_(height),
        intrinsics_(intrinsics),
        metres_(o.npy || o.tiff || o.depth == "radial"),
        depth_(metres_ ? width * height : 0),
        rectified_(o.rectify ? width * height : 0),
        confidence_(o.ply || o.pcd ? width * height : 0) {}

  template <typename Emit>
  void encode(const FramePlanes& planes, uint64_t f, Emit emit) {
    const uint64_t n = width_ * height_, w = width_;
    const int level = o_.png_compression;
    if (metres_) {
      if (planes.vertices.data())
        depth_metres(planes.vertices.data(), n, o_.depth == "radial" ? DepthKind::radial : DepthKind::axial,
                     depth_.data());
      else  // z alone: only axial depth is asked for
        axial_metres_of_z(planes.z.data(), n, depth_.data());
    }
    if (!confidence_.empty()) confidence_samples(planes.confidence.data(), n, confidence_.data());
    auto png = [&](const char* role, const char* stem, auto writer) {
      const std::string name = frame_name(stem, f, "png");
      emit(role, name, in_memory(name, writer));
    };
    // The PNGs' samples are made row by row, from the frame's planes.
    const auto depth_mm_row = [&](uint64_t r, uint16_t* mm) {
      if (metres_)
        millimetres_of(depth_.data() + r * w, w, mm);
      else if (planes.vertices.data())
        depth_millimetres(planes.vertices.data() + 3 * r * w, w, mm);
      else
        millimetres_of(planes.z.data() + r * w, w, mm);
    };
    const auto confidence_row = [&](uint64_t r, uint16_t* c) {
      confidence_samples(planes.confidence.data() + r * w, w, c);
    };
    const auto codes_row = [&](uint64_t r, uint8_t* c) { phase_codes(planes.phase.data() + r * w, w, c); };
    png("depth_mm", "depth_mm",
        [&](std::FILE* s) { return write_png_gray_rows<uint16_t>(s, width_, height_, depth_mm_row, level); });
    png("confidence", "confidence",
        [&](std::FILE* s) { return write_png_gray_rows<uint16_t>(s, width_, height_, confidence_row, level); });
    png("codes", "codes",
        [&](std::FILE* s) { return write_png_gray_rows<uint8_t>(s, width_, height_, codes_row, level); });
    if (o_.npy) emit("depth_npy", frame_name("depth", f, "npy"), encode_npy(depth_.data(), width_, height_));
    if (o_.rectify) {
      rectify_depth(planes.vertices.data(), width_, height_, intrinsics_, rectified_.data());
      const auto rect_row = [&](uint64_t r, uint16_t* mm) { millimetres_of(rectified_.data() + r * w, w, mm); };
      png("depth_rect_mm", "depth_rect_mm",
          [&](std::FILE* s) { return write_png_gray_rows<uint16_t>(s, width_, height_, rect_row, level); });
      if (o_.npy)
        emit("depth_rect_npy", frame_name("depth_rect", f, "npy"), encode_npy(rectified_.data(), width_, height_));
    }
    if (o_.tiff) emit("depth_tiff", frame_name("depth", f, "tiff"), encode_float_tiff(depth_.data(), width_, height_));
    if (o_.ply)
      emit("points_ply", frame_name("points", f, "ply"),
           encode_organised_ply(planes.vertices.data(), confidence_.data(), width_, height_));
    if (o_.pcd)
      emit("points_pcd", frame_name("points", f, "pcd"),
           encode_organised_pcd(planes.vertices.data(), confidence_.data(), width_, height_));
    if (o_.preview) {
      float near, far;
      depth_span(planes.vertices.data(), n, &near, &far);
      png("preview_depth", "preview_depth", [&](std::FILE* s) {
        return write_png_rgb(s, depth_picture(planes.vertices.data(), width_, height_, near, far), level);
      });
      const std::vector<uint8_t> grey = confidence_picture(planes.confidence.data(), n);
      png("preview_confidence", "preview_confidence",
          [&](std::FILE* s) { return write_png_gray8(s, grey.data(), width_, height_, level); });
    }
  }

 private:
  const ProcessOptions& o_;
  uint64_t width_, height_;
  std::array<float, 11> intrinsics_;
  bool metres_;
  std::vector<float> depth_;      // metres, for npy, TIFF and radial depth
  std::vector<float> rectified_;  // metres on the distortion-free grid, with --rectify

 public:
  // The last frame's rectified depth (null without --rectify).
  const float* rectified() const { return rectified_.empty() ? nullptr : rectified_.data(); }
  std::vector<uint16_t> confidence_;  // for the point clouds
};

void add_counts(CodeCounts& total, const CodeCounts& c) {
  total.valid += c.valid;
  total.weak += c.weak;
  total.saturated += c.saturated;
  total.stream_invalid += c.stream_invalid;
  total.sentinel += c.sentinel;
  total.other += c.other;
}

}  // namespace

void run_process(const ProcessOptions& options, std::FILE* log) {
  // From the start: a signal during the checks and the setup stops the run
  // before its first frame.
  const StopSignals signals;
  // Every input and option is checked before the output folder is touched.
  const Layout layout = parse_layout(options.layout);
  if (options.depth != "axial" && options.depth != "radial")
    throw ToolError("--depth must be axial or radial, not '" + options.depth + "'");
  if (options.png_compression < 0 || options.png_compression > 9) throw ToolError("--png-compression must lie in 0..9");
  if (options.raw == "-" && options.camera == "-")
    throw ToolError("the raw frames and the camera cannot both come from standard input");
  if (options.resume && options.overwrite) throw ToolError("--resume and --overwrite exclude each other");
  if (options.resume && options.raw == "-")
    throw ToolError(
        "--resume needs the raw file: frames from standard input cannot be checked against the earlier run");
  if (options.width > kMaxSide || options.height > kMaxSide)
    throw ToolError("frame size " + std::to_string(options.width) + "x" + std::to_string(options.height) +
                    " is larger than this tool handles");
  if (!options.calibration.empty() && options.calibration == "-" && (options.raw == "-" || options.camera == "-"))
    throw ToolError("only one input can come from standard input");
  std::array<float, 11> calibrated{};
  if (!options.calibration.empty()) calibrated = read_opencv_calibration(options.calibration);
  const Camera camera = read_camera(options.camera, options.calibration.empty() ? nullptr : &calibrated);
  if ((options.width != 0 && camera.width() != options.width) ||
      (options.height != 0 && camera.height() != options.height))
    throw ToolError(options.camera + ": intrinsics image size " + std::to_string(camera.width()) + "x" +
                    std::to_string(camera.height()) + " does not match --width/--height " +
                    (options.width ? std::to_string(options.width) : std::string("-")) + "x" +
                    (options.height ? std::to_string(options.height) : std::string("-")));
  const uint64_t width = camera.width(), height = camera.height(), pixels = width * height;
  if (pixels > kMaxPixels)
    throw ToolError("frame size " + std::to_string(width) + "x" + std::to_string(height) +
                    " is larger than this tool handles");
  if (options.binning && (width % 2 != 0 || height % 2 != 0))
    throw ToolError("--binning needs an even width and height, not " + std::to_string(width) + "x" +
                    std::to_string(height));
  if (options.binning && layout == Layout::i8cp)
    throw ToolError("--binning needs I and Q, but the i8cp layout delivers phase and confidence");

  // A camera of several frequencies: one raw frame per frequency, one after
  // another, make one frame of the run.
  const uint64_t bytes = frame_bytes(layout, pixels) * std::max<uint64_t>(1, camera.frequencies.size());
  RawSource raw(options.raw, bytes);
  uint64_t frames = 0;  // 0 while a stream's length is unknown
  if (!raw.stream()) {
    if (raw.size() == 0) throw ToolError("raw file '" + options.raw + "' is empty");
    if (raw.size() % bytes != 0)
      throw ToolError("raw file '" + options.raw + "' has " + std::to_string(raw.size()) +
                      " bytes, not a whole number of " + std::to_string(width) + "x" + std::to_string(height) + " " +
                      layout_name(layout) + " frames of " + std::to_string(bytes) + " bytes");
    frames = raw.size() / bytes;
  }
  McapPlan mcap_plan;
  if (!options.mcap.file.empty()) {
    if (options.depth == "radial")
      throw ToolError(
          "--mcap writes depth along the optical axis, as ROS depth images hold it: leave out --depth radial");
    if (options.resume)
      throw ToolError("--mcap records the whole run in one file and cannot resume it: run again with --overwrite");
    mcap_plan = plan_mcap(options.mcap, frames, {options.raw, options.camera, options.calibration}, options.output);
    mcap_plan.rectified = options.rectify;
  }

  // The memory of the tables and of one frame in flight must fit before
  // anything is built; more frames in flight only where they fit too.
  const MemoryNeed need = memory_need(options, camera, pixels, bytes);
  const uint64_t available = available_memory();
  if (need.once + need.per_frame > available)
    throw ToolError("a " + std::to_string(width) + "x" + std::to_string(height) + " run needs about " +
                    mebibytes(need.once + need.per_frame) + " of memory; " + mebibytes(available) + " are available");
  const unsigned requested_threads = options.threads ? options.threads
                                                     : std::max(1u, std::thread::hardware_concurrency());
  unsigned threads = requested_threads;  // frames in flight
  // The first frame may take what is left; more frames in flight only within
  // half of the available memory, which the rest of the machine may need.
  threads = static_cast<unsigned>(
      std::min<uint64_t>(threads, 1 + (available / 2 > need.once + need.per_frame
                                           ? (available / 2 - need.once - need.per_frame) / need.per_frame
                                           : 0)));
  if (frames) threads = static_cast<unsigned>(std::min<uint64_t>(threads, frames));
  threads = std::max(1u, threads);

  // 2x2 binning keeps the image size: each block's four pixels share its sums.
  const uint64_t out_width = width, out_height = height;
  Json header = Json::object();
  header["tool_version"] = tool_version();
  header["command"] = "process";
  header["width"] = out_width;
  header["height"] = out_height;
  header["frames_expected"] = raw.stream() ? Json(nullptr) : Json(frames);
  header["camera"] = camera_json(camera);
  header["options"] = process_options_json(options);
  Json raw_record = raw.stream() ? Json{{"path", "-"}, {"bytes", nullptr}, {"sha256", nullptr}}
                                 : input_record(options.raw, nullptr);
  raw_record["role"] = "raw";
  Json camera_record = options.camera == "-"
                           ? Json{{"path", "-"}, {"bytes", camera_to_json(camera).size()}, {"sha256", nullptr}}
                           : input_record(options.camera, nullptr);
  camera_record["role"] = "camera";
  header["inputs"] = Json::array({raw_record, camera_record});
  if (!options.calibration.empty()) {
    Json record = options.calibration == "-" ? Json{{"path", "-"}, {"bytes", nullptr}, {"sha256", nullptr}}
                                             : input_record(options.calibration, nullptr);
    record["role"] = "calibration";
    header["inputs"].push_back(record);
  }

  RunFolder out;
  out.open(options.output, "process",
           options.overwrite ? Earlier::overwrite
           : options.resume  ? Earlier::resume
                             : Earlier::refuse,
           process_names(frames ? frames : 10000), {options.raw, options.camera, options.calibration});
  out.header = header;
  uint64_t first = 0;
  if (options.resume && out.earlier_manifest().is_object()) {
    const Json& earlier = out.earlier_manifest();
    auto same_inputs = [&]() {
      if (!earlier.contains("inputs") || !earlier["inputs"].is_array() ||
          earlier["inputs"].size() != header["inputs"].size())
        return false;
      for (size_t k = 0; k < header["inputs"].size(); ++k)
        if (earlier["inputs"][k].value("sha256", Json()) != header["inputs"][k]["sha256"] ||
            earlier["inputs"][k].value("bytes", Json()) != header["inputs"][k]["bytes"])
          return false;
      return true;
    };
    if (!same_inputs())
      throw ToolError("--resume: the raw file or camera differs from the earlier run in '" + out.folder() + "'");
    for (const char* key : {"camera", "options", "width", "height", "frames_expected"})
      if (!earlier.contains(key) || earlier[key] != header[key])
        throw ToolError(std::string("--resume: the earlier run in '") + out.folder() + "' had other " + key);
    // The frames done, in order from the first, whose files are all there.
    try {
      for (const Json& frame : earlier.at("frames")) {
        RunFolder::Frame done{frame.at("index").get<uint64_t>(), {}};
        if (done.index != first) break;
        bool present = true;
        for (const Json& f : frame.at("files")) {
          done.files.push_back(file_record_from_json(f));
          struct stat info;
          present = present && ::stat(out.path_of(done.files.back().path).c_str(), &info) == 0 &&
                    static_cast<uint64_t>(info.st_size) == done.files.back().bytes;
        }
        if (!present) break;
        out.frames.push_back(std::move(done));
        ++first;
      }
    } catch (const std::exception&) {
      throw ToolError("--resume: the manifest in '" + out.folder() + "' is damaged; use --overwrite");
    }
  }

  const bool talk = options.verbosity > 0;
  if (talk) {
    std::fprintf(log, "tofkern process: %s %s frame%s of %llux%llu from %s, %u thread%s%s\n",
                 frames ? std::to_string(frames).c_str() : "a stream of", layout_name(layout), frames == 1 ? "" : "s",
                 static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                 options.raw == "-" ? "standard input" : options.raw.c_str(), requested_threads,
                 requested_threads == 1 ? "" : "s",
                 first > 0 ? (", resuming at frame " + std::to_string(first)).c_str() : "");
    std::fflush(log);
  }

  // The camera as used, and its intrinsics for Open3D and ROS, ahead of the
  // frames.
  out.stage("camera", "camera.json", camera_to_json(camera));
  out.stage("intrinsics_open3d", "intrinsics_open3d.json", open3d_intrinsics_json(camera));
  out.stage("camera_info_ros", "camera_info.yaml", ros_camera_info_yaml(camera, "tofkern"));
  if (options.rectify) {
    // The rectified grid's own: the same camera matrix, no distortion.
    out.stage("intrinsics_open3d_rect", "intrinsics_open3d_rect.json",
              open3d_intrinsics_json(rectified_camera(camera)));
    out.stage("camera_info_rect_ros", "camera_info_rect.yaml",
              ros_camera_info_yaml(rectified_camera(camera), "tofkern_rect"));
  }
  out.commit_run_files();

  // Vertices only for the outputs that need x and y.
  const bool vertices = options.ply || options.pcd || options.preview || options.depth == "radial" ||
                        !mcap_plan.file.empty() || options.rectify;
  const Road road(camera, width, height, options.binning, options.threads, layout, false, vertices);
  if (options.verbosity > 1) print_times(log, "once per camera:", road.setup_times());
  out.write_manifest(frames != 0 && first == frames);
  if (first > 0) raw.seek_frame(first);
  std::unique_ptr<McapRecording> mcap;
  if (!mcap_plan.file.empty()) mcap = std::make_unique<McapRecording>(mcap_plan, camera, out_width, out_height);

  // Workers take frames in order, each reading its frame under the lock (the
  // reads stay sequential), running it through the road (one frame at a
  // time), encoding and staging its files on its own, then committing in
  // frame order. A failure stops the
  // frames after it; the frames before it are still committed.
  std::mutex mutex, road_mutex;
  std::condition_variable turn;
  uint64_t next_read = first, next_commit = first, committed = first;
  uint64_t end = frames ? frames : std::numeric_limits<uint64_t>::max();
  uint64_t failed_at = std::numeric_limits<uint64_t>::max();
  std::exception_ptr error;
  bool out_of_memory = false;
  Sha256 stream_digest;
  std::vector<StageTime> total;
  CodeCounts counts;
  const bool bar = talk && ::isatty(::fileno(stderr));
  const auto started = std::chrono::steady_clock::now();
  uint64_t last_tenth = 0;
  auto report = [&](uint64_t done_total) {
    const uint64_t done = done_total - first;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    if (bar) {
      if (frames) {
        const int filled = static_cast<int>(30 * done_total / frames);
        std::fprintf(stderr, "\r[%.*s%*s] %llu/%llu frames, %.1f frames/s, %.0f s left ", filled,
                     "##############################", 30 - filled, "", static_cast<unsigned long long>(done_total),
                     static_cast<unsigned long long>(frames), rate,
                     rate > 0 ? static_cast<double>(frames - done_total) / rate : 0.0);
      } else {
        std::fprintf(stderr, "\r%llu frames, %.1f frames/s ", static_cast<unsigned long long>(done_total), rate);
      }
    } else if (talk && options.progress && frames) {
      const uint64_t tenth = 10 * done / (frames - first);
      if (tenth > last_tenth) {
        last_tenth = tenth;
        std::fprintf(stderr, "%llu%%: %llu/%llu frames, %.1f frames/s\n", static_cast<unsigned long long>(10 * tenth),
                     static_cast<unsigned long long>(done_total), static_cast<unsigned long long>(frames), rate);
      }
    }
  };

  auto worker = [&]() {
    std::vector<RunFolder::Staged> staged;
    uint64_t f = 0;
    try {
      FramePlanes planes = road.make_planes();
      std::vector<uint8_t> frame(bytes);
      FrameEncoder encoder(options, out_width, out_height, camera.intrinsics);
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (signals.received() || next_read >= end || next_read > failed_at) return;
          f = next_read;
          if (!raw.read(frame.data(), f, raw.stream() ? &stream_digest : nullptr)) {
            end = f;
            turn.notify_all();
            return;
          }
          ++next_read;
        }
        std::vector<StageTime> times;
        {
          // One frame at a time through the road, which spreads each frame
          // over its own threads; reading, encoding and writing of other
          // frames go on meanwhile.
          std::lock_guard<std::mutex> lock(road_mutex);
          road.run(frame.data(), layout, planes, &times);
        }
        const CodeCounts c = count_codes(planes.phase.data(), out_width * out_height);
        encoder.encode(planes, f, [&](const char* role, const std::string& name, std::string bytes) {
          staged.push_back(out.stage_file(role, name, bytes));
        });
        McapRecording::Frame messages;
        if (mcap) messages = mcap->encode(f, planes, encoder.rectified());
        std::unique_lock<std::mutex> lock(mutex);
        turn.wait(lock, [&] { return next_commit == f || f > failed_at; });
        if (f > failed_at) {
          RunFolder::discard(staged);
          return;
        }
        if (f + 1 == end) out.header = header;
        out.commit_frame(f, staged);
        if (mcap) mcap->write(std::move(messages));
        committed = ++next_commit;
        if (total.empty())
          total = times;
        else
          for (size_t s = 0; s < times.size() && s < total.size(); ++s) total[s].milliseconds += times[s].milliseconds;
        add_counts(counts, c);
        report(committed);
        turn.notify_all();
      }
    } catch (...) {
      RunFolder::discard(staged);
      std::lock_guard<std::mutex> lock(mutex);
      if (f <= failed_at) {
        failed_at = f;
        try {
          throw;
        } catch (const std::bad_alloc&) {
          out_of_memory = true;
          error = std::current_exception();
        } catch (...) {
          error = std::current_exception();
        }
      }
      turn.notify_all();
    }
  };
  std::vector<std::thread> pool;
  try {
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  } catch (const std::system_error&) {
    // fewer threads than asked for: the pool works with those it has
  }
  worker();
  for (std::thread& t : pool) t.join();
  if (bar && committed > first) std::fprintf(stderr, "\n");
  if (error || signals.received()) {
    // The recording of the frames done is complete too.
    if (mcap) {
      try {
        record_mcap(out, mcap->finish(), mcap->frames(), talk ? log : nullptr);
      } catch (const ToolError&) {
        // the error being reported comes first
      }
    }
    if (out.manifest_pending() || mcap) {
      try {
        out.write_manifest(false);
      } catch (const ToolError&) {
        // the error being reported already says what went wrong
      }
    }
  }
  if (error) {
    (void)out_of_memory;
    std::rethrow_exception(error);
  }
  if (signals.received() && committed < end) throw Stopped{signals.received(), committed, frames};

  // The recording is finished whatever the stream held, like every other output.
  if (mcap) record_mcap(out, mcap->finish(), mcap->frames(), talk ? log : nullptr);
  if (raw.stream()) {
    frames = committed;
    if (frames == 0) {
      if (mcap) out.write_manifest(false);
      throw ToolError("standard input held no frame");
    }
    header["frames_expected"] = frames;
    header["inputs"][0]["bytes"] = raw.bytes_read();
    header["inputs"][0]["sha256"] = stream_digest.hex();
    out.header = header;
  }
  out.write_manifest(true);

  if (!talk) return;
  if (options.verbosity <= 1) print_times(log, "once per camera:", road.setup_times());
  if (frames > first) {
    for (StageTime& t : total) t.milliseconds /= static_cast<double>(frames - first);
    print_times(log, "per frame, mean:", total);
    print_codes(log, counts);
  }
  std::fprintf(log, "wrote %s/: %llu frame%s (depth_mm, confidence, codes%s%s%s%s%s), %s\n", out.folder().c_str(),
               static_cast<unsigned long long>(frames), frames == 1 ? "" : "s", options.npy ? ", depth npy" : "",
               options.tiff ? ", depth tiff" : "", options.ply ? ", ply" : "", options.pcd ? ", pcd" : "",
               options.preview ? ", previews" : "", kManifestName);
}

}  // namespace tofkern_cli
