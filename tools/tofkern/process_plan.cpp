#include "process_plan.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <thread>

#include "calibration.h"
#include "command_steps.h"
#include "output.h"
#include "outputs.h"

namespace tofkern_cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr uint64_t kMaxSide = 65536;
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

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

// The frames in flight: as many as asked for (every core by default) and as
// there are frames; the first may take what memory is left, more only within
// half of it, which the rest of the machine may need.
void plan_threads(const ProcessOptions& options, ProcessPlan& plan) {
  const MemoryNeed need = memory_need(options, plan.camera, plan.width * plan.height, plan.frame_bytes);
  const uint64_t available = available_memory();
  if (need.once + need.per_frame > available)
    throw ToolError("a " + std::to_string(plan.width) + "x" + std::to_string(plan.height) + " run needs about " +
                    mebibytes(need.once + need.per_frame) + " of memory; " + mebibytes(available) + " are available");
  plan.requested_threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  const uint64_t more = available / 2 > need.once + need.per_frame
                            ? (available / 2 - need.once - need.per_frame) / need.per_frame
                            : 0;
  uint64_t threads = std::min<uint64_t>(plan.requested_threads, 1 + more);
  if (plan.frames) threads = std::min(threads, plan.frames);
  plan.threads = static_cast<unsigned>(std::max<uint64_t>(1, threads));
}

Camera read_inputs_camera(const ProcessOptions& options) {
  std::array<float, 11> calibrated{};
  if (!options.calibration.empty()) calibrated = read_opencv_calibration(options.calibration);
  const Camera camera = read_camera(options.camera, options.calibration.empty() ? nullptr : &calibrated);
  if ((options.width != 0 && camera.width() != options.width) ||
      (options.height != 0 && camera.height() != options.height))
    throw ToolError(options.camera + ": intrinsics image size " + std::to_string(camera.width()) + "x" +
                    std::to_string(camera.height()) + " does not match " +
                    (options.width && options.height
                         ? "--width/--height " + std::to_string(options.width) + "x" + std::to_string(options.height)
                     : options.width ? "--width " + std::to_string(options.width)
                                     : "--height " + std::to_string(options.height)));
  return camera;
}

// Options of a process run that change its outputs, as the manifest lists
// them (and --resume compares them).
Json process_options_json(const ProcessOptions& o) {
  Json options = {{"layout", o.layout}, {"binning", o.binning}, {"depth", o.depth},
                  {"ply", o.ply},       {"pcd", o.pcd},         {"npy", o.npy},
                  {"tiff", o.tiff},     {"preview", o.preview}, {"png_compression", o.png_compression}};
  if (o.rectify) options["rectify"] = true;  // only when asked: earlier runs' manifests stay resumable
  return options;
}

Json process_header(const ProcessOptions& options, const ProcessPlan& plan) {
  Json header = Json::object();
  header["tool_version"] = tool_version();
  header["command"] = "process";
  header["width"] = plan.width;
  header["height"] = plan.height;
  header["frames_expected"] = plan.raw->stream() ? Json(nullptr) : Json(plan.frames);
  header["camera"] = camera_json(plan.camera);
  header["options"] = process_options_json(options);
  auto record = [](const std::string& path, const char* role, Json from_stdin) {
    Json r = path == "-" ? from_stdin : input_record(path);
    r["role"] = role;
    return r;
  };
  const Json unknown = {{"path", "-"}, {"bytes", nullptr}, {"sha256", nullptr}};
  header["inputs"] = Json::array(
      {record(options.raw, "raw", unknown),
       record(options.camera, "camera",
              {{"path", "-"}, {"bytes", camera_to_json(plan.camera).size()}, {"sha256", nullptr}})});
  if (!options.calibration.empty()) header["inputs"].push_back(record(options.calibration, "calibration", unknown));
  return header;
}

}  // namespace

void check_process_options(const ProcessOptions& options) {
  try {
    parse_layout(options.layout);
  } catch (const ToolError& e) {
    throw UsageError(e.what());
  }
  if (options.depth != "axial" && options.depth != "radial")
    throw UsageError("--depth must be axial or radial, not '" + options.depth + "'");
  if (options.png_compression < 0 || options.png_compression > 9)
    throw UsageError("--png-compression must lie in 0..9");
  if (options.raw == "-" && options.camera == "-")
    throw UsageError("the raw frames and the camera cannot both come from standard input");
  if (options.calibration == "-" && (options.raw == "-" || options.camera == "-"))
    throw UsageError("only one input can come from standard input");
  if (options.resume && options.overwrite) throw UsageError("--resume and --overwrite exclude each other");
  if (options.resume && options.raw == "-")
    throw UsageError(
        "--resume needs the raw file: frames from standard input cannot be checked against the earlier run");
  if (options.width > kMaxSide || options.height > kMaxSide)
    throw UsageError("frame size " + std::to_string(options.width) + "x" + std::to_string(options.height) +
                     " is larger than this tool handles");
  if (options.binning && parse_layout(options.layout) == Layout::i8cp)
    throw UsageError("--binning needs I and Q, but the i8cp layout delivers phase and confidence");
  if (!options.mcap.file.empty()) {
    if (options.depth == "radial")
      throw UsageError(
          "--mcap writes depth along the optical axis, as ROS depth images hold it: leave out --depth radial");
    if (options.resume)
      throw UsageError("--mcap records the whole run in one file and cannot resume it: run again with --overwrite");
    check_mcap_options(options.mcap);
  }
}

ProcessPlan plan_process(const ProcessOptions& options) {
  ProcessPlan plan;
  plan.layout = parse_layout(options.layout);
  plan.camera = read_inputs_camera(options);
  plan.width = plan.camera.width();
  plan.height = plan.camera.height();
  const uint64_t pixels = plan.width * plan.height;
  if (pixels > kMaxPixels)
    throw ToolError("frame size " + std::to_string(plan.width) + "x" + std::to_string(plan.height) +
                    " is larger than this tool handles");
  if (options.binning && (plan.width % 2 != 0 || plan.height % 2 != 0))
    throw ToolError("--binning needs an even width and height, not " + std::to_string(plan.width) + "x" +
                    std::to_string(plan.height));

  // A camera of several frequencies: one raw frame per frequency, one after
  // another, make one frame of the run.
  plan.frame_bytes = frame_bytes(plan.layout, pixels) * std::max<uint64_t>(1, plan.camera.frequencies.size());
  plan.raw = std::make_unique<RawSource>(options.raw, plan.frame_bytes);
  if (!plan.raw->stream()) {
    if (plan.raw->size() == 0) throw ToolError("raw file '" + options.raw + "' is empty");
    if (plan.raw->size() % plan.frame_bytes != 0)
      throw ToolError("raw file '" + options.raw + "' has " + std::to_string(plan.raw->size()) +
                      " bytes, not a whole number of " + std::to_string(plan.width) + "x" +
                      std::to_string(plan.height) + " " + layout_name(plan.layout) + " frames of " +
                      std::to_string(plan.frame_bytes) + " bytes");
    plan.frames = plan.raw->size() / plan.frame_bytes;
  }
  // The memory of the tables and of one frame in flight must fit before
  // anything is built.
  plan_threads(options, plan);
  // Vertices only for the outputs that need x and y.
  plan.vertices = options.ply || options.pcd || options.preview || options.depth == "radial" ||
                  !options.mcap.file.empty() || options.rectify;
  if (!options.mcap.file.empty()) {
    plan.mcap = plan_mcap(options.mcap, plan.frames, {options.raw, options.camera, options.calibration},
                          options.output);
    plan.mcap.rectified = options.rectify;
  }
  plan.header = process_header(options, plan);
  return plan;
}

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

}  // namespace tofkern_cli
