#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <vector>

#include "camera.h"
#include "images.h"
#include "output.h"
#include "ply.h"
#include "scene.h"

namespace tofkern_cli {

namespace {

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

// Writes one file of the output set, turning a refused write into an error.
template <typename Writer>
void write_file(OutputSet& out, const std::string& name, Writer writer) {
  std::FILE* stream = out.open(name);
  if (!writer(stream)) throw ToolError("cannot write '" + out.path_of(name) + "'");
  out.close(stream);
}

std::string frame_name(const char* stem, uint64_t frame, const char* extension) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s_%04llu.%s", stem, static_cast<unsigned long long>(frame), extension);
  return buffer;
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
  OutputSet out(options.output);  // fails early on an unwritable folder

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

  float near, far;
  depth_span(planes.vertices.data(), n, &near, &far);
  std::vector<uint16_t> depth_mm(n);
  depth_millimetres(planes.vertices.data(), n, depth_mm.data());
  const std::vector<uint8_t> confidence = confidence_picture(planes.confidence.data(), n);
  write_file(out, "depth.png", [&](std::FILE* f) {
    return write_png_rgb(f, depth_picture(planes.vertices.data(), width, height, near, far));
  });
  write_file(out, "depth_mm.png", [&](std::FILE* f) { return write_png_gray16(f, depth_mm.data(), width, height); });
  write_file(out, "confidence.png",
             [&](std::FILE* f) { return write_png_gray8(f, confidence.data(), width, height); });
  write_file(out, "points.ply",
             [&](std::FILE* f) { return write_ply(f, planes.vertices.data(), n, near, far, &result.points); });
  write_file(out, "points_view.png",
             [&](std::FILE* f) { return write_png_rgb(f, oblique_view(planes.vertices.data(), n, near, far)); });
  std::string written = "depth.png, depth_mm.png, confidence.png, points.ply, points_view.png";
  if (options.save_raw) {
    write_file(out, "frame.raw", [&](std::FILE* f) {
      return std::fwrite(frame.quads.data(), sizeof(uint16_t), frame.quads.size(), f) == frame.quads.size();
    });
    const std::string json = camera_to_json(frame.camera);
    write_file(out, "camera.json",
               [&](std::FILE* f) { return std::fwrite(json.data(), 1, json.size(), f) == json.size(); });
    written += ", frame.raw, camera.json";
  }
  out.commit();
  std::fprintf(log, "wrote %s/: %s (%llu points)\n", out.folder().c_str(), written.c_str(),
               static_cast<unsigned long long>(result.points));
  std::fprintf(log, "look at it in a browser: tofkern view %s --open\n", out.folder().c_str());
  if (options.save_raw)
    std::fprintf(log, "try: tofkern process %s/frame.raw --camera %s/camera.json --layout generic --width %llu "
                      "--height %llu%s\n",
                 out.folder().c_str(), out.folder().c_str(), static_cast<unsigned long long>(width),
                 static_cast<unsigned long long>(height), options.binning ? " --binning" : "");
  return result;
}

void run_process(const ProcessOptions& options, std::FILE* log) {
  // Every input is checked before the output folder is touched.
  const Layout layout = parse_layout(options.layout);
  if (options.width == 0 || options.height == 0) throw ToolError("--width and --height must be at least 1");
  if (options.width > kMaxSide || options.height > kMaxSide || options.width * options.height > kMaxPixels)
    throw ToolError("frame size " + std::to_string(options.width) + "x" + std::to_string(options.height) +
                    " is larger than this tool handles");
  if (options.binning && (options.width % 2 != 0 || options.height % 2 != 0))
    throw ToolError("--binning needs an even width and height, not " + std::to_string(options.width) + "x" +
                    std::to_string(options.height));
  if (options.binning && layout == Layout::i8cp)
    throw ToolError("--binning needs I and Q, but the i8cp layout delivers phase and confidence");

  std::ifstream raw(options.raw, std::ios::binary | std::ios::ate);
  if (!raw) throw ToolError("cannot open raw file '" + options.raw + "'");
  const std::streamoff size = raw.tellg();
  const uint64_t pixels = options.width * options.height;
  const uint64_t bytes = frame_bytes(layout, pixels);
  if (size <= 0) throw ToolError("raw file '" + options.raw + "' is empty");
  if (static_cast<uint64_t>(size) % bytes != 0)
    throw ToolError("raw file '" + options.raw + "' has " + std::to_string(size) + " bytes, not a whole number of " +
                    std::to_string(options.width) + "x" + std::to_string(options.height) + " " +
                    layout_name(layout) + " frames of " + std::to_string(bytes) + " bytes");
  const uint64_t frames = static_cast<uint64_t>(size) / bytes;
  raw.seekg(0);
  const Camera camera = read_camera(options.camera);
  if (camera.width() != options.width || camera.height() != options.height)
    throw ToolError(options.camera + ": intrinsics image size " + std::to_string(camera.width()) + "x" +
                    std::to_string(camera.height()) + " does not match --width/--height " +
                    std::to_string(options.width) + "x" + std::to_string(options.height));

  OutputSet out(options.output);
  const Road road(camera, options.width, options.height, options.binning);
  FramePlanes planes = road.make_planes();
  std::vector<uint8_t> frame(bytes);
  std::vector<uint16_t> depth_mm(pixels), confidence(pixels);
  std::vector<StageTime> total;
  CodeCounts codes;
  const bool progress = frames > 1 && ::isatty(::fileno(stderr));
  for (uint64_t f = 0; f < frames; ++f) {
    if (!raw.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(bytes)))
      throw ToolError("raw file '" + options.raw + "' ended inside frame " + std::to_string(f));
    std::vector<StageTime> times;
    road.run(frame.data(), layout, planes, &times);
    if (total.empty()) total = times;
    else
      for (size_t s = 0; s < times.size(); ++s) total[s].milliseconds += times[s].milliseconds;
    const CodeCounts c = count_codes(planes.phase.data(), pixels);
    codes.valid += c.valid;
    codes.weak += c.weak;
    codes.saturated += c.saturated;
    codes.stream_invalid += c.stream_invalid;
    codes.sentinel += c.sentinel;
    codes.other += c.other;

    depth_millimetres(planes.vertices.data(), pixels, depth_mm.data());
    for (uint64_t k = 0; k < pixels; ++k) confidence[k] = static_cast<uint16_t>(std::max<int16_t>(planes.confidence[k], 0));
    write_file(out, frame_name("depth_mm", f, "png"),
               [&](std::FILE* s) { return write_png_gray16(s, depth_mm.data(), options.width, options.height); });
    write_file(out, frame_name("confidence", f, "png"),
               [&](std::FILE* s) { return write_png_gray16(s, confidence.data(), options.width, options.height); });
    if (options.ply) {
      float near, far;
      depth_span(planes.vertices.data(), pixels, &near, &far);
      uint64_t points = 0;
      write_file(out, frame_name("points", f, "ply"),
                 [&](std::FILE* s) { return write_ply(s, planes.vertices.data(), pixels, near, far, &points); });
    }
    if (progress) {
      const int filled = static_cast<int>(40 * (f + 1) / frames);
      std::fprintf(stderr, "\r[%.*s%*s] %llu/%llu frames", filled, "########################################",
                   40 - filled, "", static_cast<unsigned long long>(f + 1), static_cast<unsigned long long>(frames));
      if (f + 1 == frames) std::fprintf(stderr, "\n");
    }
  }
  out.commit();

  std::fprintf(log, "tofkern process: %llu %s frame%s of %llux%llu from %s\n", static_cast<unsigned long long>(frames),
               layout_name(layout), frames == 1 ? "" : "s", static_cast<unsigned long long>(options.width),
               static_cast<unsigned long long>(options.height), options.raw.c_str());
  print_times(log, "once per camera:", road.setup_times());
  for (StageTime& t : total) t.milliseconds /= static_cast<double>(frames);
  print_times(log, "per frame, mean:", total);
  print_codes(log, codes);
  std::fprintf(log, "wrote %s/: depth_mm_NNNN.png, confidence_NNNN.png%s for %llu frame%s\n", out.folder().c_str(),
               options.ply ? ", points_NNNN.ply" : "", static_cast<unsigned long long>(frames), frames == 1 ? "" : "s");
}

}  // namespace tofkern_cli
