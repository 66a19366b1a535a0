#include "commands.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <vector>

#include "camera.h"
#include "images.h"
#include "output.h"
#include "outputs.h"
#include "ply.h"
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

bool positive(float z) { return z > 0 && std::isfinite(z); }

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
  struct sigaction old_int_ {}, old_term_ {};
};

std::string tool_version() {
  return std::to_string(TOFKERN_VERSION_MAJOR) + "." + std::to_string(TOFKERN_VERSION_MINOR) + "." +
         std::to_string(TOFKERN_VERSION_PATCH);
}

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
    if (!positive(vertices[3 * k + 2]) || !positive(reference_vertices[3 * k + 2])) continue;
    errors.push_back(std::fabs(static_cast<double>(vertices[3 * k + 2]) - true_z[k]) * 1000.0);
  }
  ErrorStats s;
  s.pixels = errors.size();
  s.median = percentile(errors, 0.5);
  s.p99 = percentile(errors, 0.99);
  return s;
}

DemoResult run_demo(const DemoOptions& options, std::FILE* log) {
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

  const Road road(frame.camera, width, height, options.binning);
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
  std::fprintf(log, "  without corrections   median %7.2f mm   99th percentile %7.2f mm\n",
               result.uncorrected.median, result.uncorrected.p99);

  out.header["tool_version"] = tool_version();
  out.header["command"] = "demo";
  out.header["width"] = width;
  out.header["height"] = height;
  out.header["frames_expected"] = 1;
  out.header["camera"] = camera_json(frame.camera);
  out.header["options"] = {{"layout", "generic"}, {"binning", options.binning}, {"seed", options.seed},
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
  std::string written = "depth.png, depth_mm.png, confidence.png, confidence16.png, codes.png, points.ply, points_view.png";
  out.commit_frame(0);
  if (options.save_raw) {
    out.stage("raw", "frame.raw",
              std::string(reinterpret_cast<const char*>(frame.quads.data()), frame.quads.size() * sizeof(uint16_t)));
    out.stage("camera", "camera.json", camera_to_json(frame.camera));
    written += ", frame.raw, camera.json";
    out.commit_run_files();
  }
  out.write_manifest(true);
  std::fprintf(log, "wrote %s/: %s, %s (%llu points)\n", out.folder().c_str(), written.c_str(), kManifestName,
               static_cast<unsigned long long>(result.points));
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
  return {{"layout", o.layout}, {"binning", o.binning}, {"ply", o.ply}, {"png_compression", o.png_compression}};
}

std::vector<std::string> process_names(uint64_t frames) {
  // The names a process run writes; frames beyond 10000 are left out of the
  // check of a folder without a manifest.
  std::vector<std::string> names;
  const uint64_t shown = std::min<uint64_t>(frames, 10000);
  for (uint64_t f = 0; f < shown; ++f)
    for (const char* stem : {"depth_mm", "confidence", "codes"}) names.push_back(frame_name(stem, f, "png"));
  for (uint64_t f = 0; f < shown; ++f) names.push_back(frame_name("points", f, "ply"));
  return names;
}

}  // namespace

void run_process(const ProcessOptions& options, std::FILE* log) {
  // Every input is checked before the output folder is touched.
  const Layout layout = parse_layout(options.layout);
  if (options.width > kMaxSide || options.height > kMaxSide || options.width * options.height > kMaxPixels)
    throw ToolError("frame size " + std::to_string(options.width) + "x" + std::to_string(options.height) +
                    " is larger than this tool handles");
  const Camera camera = read_camera(options.camera);
  if ((options.width != 0 && camera.width() != options.width) ||
      (options.height != 0 && camera.height() != options.height))
    throw ToolError(options.camera + ": intrinsics image size " + std::to_string(camera.width()) + "x" +
                    std::to_string(camera.height()) + " does not match --width/--height " +
                    std::to_string(options.width) + "x" + std::to_string(options.height));
  const uint64_t width = camera.width(), height = camera.height();
  if (width * height > kMaxPixels)
    throw ToolError("frame size " + std::to_string(width) + "x" + std::to_string(height) +
                    " is larger than this tool handles");
  if (options.binning && (width % 2 != 0 || height % 2 != 0))
    throw ToolError("--binning needs an even width and height, not " + std::to_string(width) + "x" +
                    std::to_string(height));
  if (options.binning && layout == Layout::i8cp)
    throw ToolError("--binning needs I and Q, but the i8cp layout delivers phase and confidence");

  std::ifstream raw(options.raw, std::ios::binary | std::ios::ate);
  if (!raw) throw ToolError("cannot open raw file '" + options.raw + "'");
  const std::streamoff size = raw.tellg();
  const uint64_t pixels = width * height;
  const uint64_t bytes = frame_bytes(layout, pixels);
  if (size <= 0) throw ToolError("raw file '" + options.raw + "' is empty");
  if (static_cast<uint64_t>(size) % bytes != 0)
    throw ToolError("raw file '" + options.raw + "' has " + std::to_string(size) + " bytes, not a whole number of " +
                    std::to_string(width) + "x" + std::to_string(height) + " " + layout_name(layout) +
                    " frames of " + std::to_string(bytes) + " bytes");
  const uint64_t frames = static_cast<uint64_t>(size) / bytes;

  // 2x2 binning keeps the image size: each block's four pixels share its sums.
  const uint64_t out_width = width, out_height = height;
  RunFolder out;
  Json header = Json::object();
  header["tool_version"] = tool_version();
  header["command"] = "process";
  header["width"] = out_width;
  header["height"] = out_height;
  header["frames_expected"] = frames;
  header["camera"] = camera_json(camera);
  header["options"] = process_options_json(options);
  header["inputs"] = Json::array({input_record(options.raw, nullptr), input_record(options.camera, nullptr)});
  header["inputs"][1]["role"] = "camera";
  header["inputs"][0]["role"] = "raw";

  out.open(options.output, "process",
           options.overwrite ? Earlier::overwrite : options.resume ? Earlier::resume : Earlier::refuse,
           process_names(frames));
  out.header = header;
  uint64_t first = 0;
  if (options.resume && out.earlier_manifest().is_object()) {
    const Json& earlier = out.earlier_manifest();
    auto differs = [&](const char* key) { return !earlier.contains(key) || earlier[key] != header[key]; };
    auto same_inputs = [&]() {
      if (!earlier.contains("inputs") || !earlier["inputs"].is_array() || earlier["inputs"].size() != 2) return false;
      for (size_t k = 0; k < 2; ++k)
        if (earlier["inputs"][k].value("sha256", "") != header["inputs"][k]["sha256"] ||
            earlier["inputs"][k].value("bytes", uint64_t{0}) != header["inputs"][k]["bytes"].get<uint64_t>())
          return false;
      return true;
    };
    if (!same_inputs()) throw ToolError("--resume: the raw file or camera differs from the earlier run in '" +
                                        out.folder() + "'");
    for (const char* key : {"camera", "options", "width", "height", "frames_expected"})
      if (differs(key))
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
  if (talk)
    std::fprintf(log, "tofkern process: %llu %s frame%s of %llux%llu from %s%s\n",
                 static_cast<unsigned long long>(frames), layout_name(layout), frames == 1 ? "" : "s",
                 static_cast<unsigned long long>(width), static_cast<unsigned long long>(height), options.raw.c_str(),
                 first > 0 ? (", resuming at frame " + std::to_string(first)).c_str() : "");
  std::fflush(log);

  const StopSignals signals;
  const Road road(camera, width, height, options.binning);
  FramePlanes planes = road.make_planes();
  std::vector<uint8_t> frame(bytes);
  std::vector<uint16_t> depth_mm(out_width * out_height), confidence(out_width * out_height);
  std::vector<uint8_t> codes(out_width * out_height);
  const uint64_t out_pixels = out_width * out_height;
  std::vector<StageTime> total;
  CodeCounts counts;
  out.write_manifest(first == frames);
  const bool bar = talk && frames > 1 && ::isatty(::fileno(stderr));
  const auto started = std::chrono::steady_clock::now();
  uint64_t last_tenth = 0;
  raw.seekg(static_cast<std::streamoff>(first * bytes));
  for (uint64_t f = first; f < frames; ++f) {
    if (signals.received()) throw Stopped{signals.received(), f, frames};
    if (!raw.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(bytes)))
      throw ToolError("raw file '" + options.raw + "' ended inside frame " + std::to_string(f));
    std::vector<StageTime> times;
    road.run(frame.data(), layout, planes, &times);
    if (total.empty()) total = times;
    else
      for (size_t s = 0; s < times.size(); ++s) total[s].milliseconds += times[s].milliseconds;
    const CodeCounts c = count_codes(planes.phase.data(), out_pixels);
    counts.valid += c.valid;
    counts.weak += c.weak;
    counts.saturated += c.saturated;
    counts.stream_invalid += c.stream_invalid;
    counts.sentinel += c.sentinel;
    counts.other += c.other;

    depth_millimetres(planes.vertices.data(), out_pixels, depth_mm.data());
    confidence_samples(planes.confidence.data(), out_pixels, confidence.data());
    phase_codes(planes.phase.data(), out_pixels, codes.data());
    const int level = options.png_compression;
    auto stage_png16 = [&](const char* role, const char* stem, const uint16_t* plane) {
      const std::string name = frame_name(stem, f, "png");
      out.stage(role, name, in_memory(name, [&](std::FILE* s) {
                  return write_png_gray16(s, plane, out_width, out_height, level);
                }));
    };
    stage_png16("depth_mm", "depth_mm", depth_mm.data());
    stage_png16("confidence", "confidence", confidence.data());
    const std::string codes_name = frame_name("codes", f, "png");
    out.stage("codes", codes_name, in_memory(codes_name, [&](std::FILE* s) {
                return write_png_gray8(s, codes.data(), out_width, out_height, level);
              }));
    if (options.ply) {
      float near, far;
      depth_span(planes.vertices.data(), out_pixels, &near, &far);
      uint64_t points = 0;
      const std::string name = frame_name("points", f, "ply");
      out.stage("points_ply", name, in_memory(name, [&](std::FILE* s) {
                  return write_ply(s, planes.vertices.data(), out_pixels, near, far, &points);
                }));
    }
    if (f + 1 == frames) out.header = header;
    out.commit_frame(f);
    if (f + 1 == frames) out.write_manifest(true);

    const uint64_t done = f + 1 - first, todo = frames - first;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    if (bar) {
      const int filled = static_cast<int>(30 * (f + 1) / frames);
      std::fprintf(stderr, "\r[%.*s%*s] %llu/%llu frames, %.1f frames/s, %.0f s left ", filled,
                   "##############################", 30 - filled, "", static_cast<unsigned long long>(f + 1),
                   static_cast<unsigned long long>(frames), rate,
                   rate > 0 ? static_cast<double>(todo - done) / rate : 0.0);
      if (f + 1 == frames) std::fprintf(stderr, "\n");
    } else if (talk && options.progress) {
      const uint64_t tenth = 10 * done / todo;
      if (tenth > last_tenth) {
        last_tenth = tenth;
        std::fprintf(stderr, "%llu%%: %llu/%llu frames, %.1f frames/s\n", static_cast<unsigned long long>(10 * tenth),
                     static_cast<unsigned long long>(f + 1), static_cast<unsigned long long>(frames), rate);
      }
    }
  }
  if (first == frames) out.write_manifest(true);

  if (!talk) return;
  print_times(log, "once per camera:", road.setup_times());
  if (frames > first) {
    for (StageTime& t : total) t.milliseconds /= static_cast<double>(frames - first);
    print_times(log, "per frame, mean:", total);
    print_codes(log, counts);
  }
  std::fprintf(log, "wrote %s/: depth_mm_NNNN.png, confidence_NNNN.png, codes_NNNN.png%s for %llu frame%s, %s\n",
               out.folder().c_str(), options.ply ? ", points_NNNN.ply" : "", static_cast<unsigned long long>(frames),
               frames == 1 ? "" : "s", kManifestName);
}

}  // namespace tofkern_cli
