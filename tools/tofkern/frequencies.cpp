#include "frequencies.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "commands.h"
#include "images.h"
#include "output.h"
#include "outputs.h"
#include "ply.h"
#include "scene.h"
#include "stop_signals.h"
#include "tofkern_multi_road.hpp"

namespace tofkern_cli {

namespace {

constexpr double kSpeedOfLight = 299792458.0;
// The back wall 5.7 m from the lens, 5.7 to 7.2 m along the rays: beyond
// every single frequency's range (1.87 m at 80 MHz, 2.50 m at 60 MHz) and
// inside their combined one (7.49 m).
constexpr double kBackWall = 5.7;
constexpr double kWrongBeyond = 0.3;  // metres: a wrong wrap count moves a pixel further than noise does

tofkern_road_config road_config(const Camera& camera, double range, unsigned threads) {
  tofkern_road_config c = tofkern::Road::default_config();
  const float* f = camera.intrinsics.data();
  c.width = camera.width();
  c.height = camera.height();
  c.intrinsics = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]};
  c.range = static_cast<float>(range);
  c.threads = threads;
  c.confidence_threshold = camera.confidence_threshold;
  // 2x2 binning: the pixels of a block at a depth edge mix foreground and
  // background, the flying pixels the filter is for.
  c.binning = 2;
  if (camera.has_cyclic) {
    c.cyclic_model = camera.cyclic_indirect ? TOFKERN_ROAD_CYCLIC_INDIRECT_12 : TOFKERN_ROAD_CYCLIC_DIRECT_12;
    std::copy(camera.cyclic.begin(), camera.cyclic.end(), c.cyclic_coefficients);
  }
  if (camera.has_light) {
    c.parallax = 1;
    c.light_position = {camera.light_position[0], camera.light_position[1], camera.light_position[2]};
    c.pixel_size = camera.pixel_size;
  }
  return c;
}

// A binned pixel reports its 2x2 block: it is right when it lies within
// kWrongBeyond of a point its block saw (a pixel mixed from two surfaces
// lies between them, near neither), and its error is its distance to the
// block's mean or to the nearest of its points, whichever is less (the mean
// where the block sees one surface, the point where it sees two).
UnwrapFigures figures(const float* distance, const std::vector<double>& truth, uint64_t width) {
  UnwrapFigures u;
  u.pixels = truth.size();
  std::vector<double> errors;
  for (size_t i = 0; i < truth.size(); ++i) {
    if (!(distance[i] >= 0.f)) continue;
    ++u.valid;
    const size_t x = i % width & ~size_t{1}, y = i / width & ~size_t{1}, p = y * width + x;
    double nearest = INFINITY, mean = 0;
    for (size_t q : {p, p + 1, p + width, p + width + 1}) {
      nearest = std::min(nearest, std::fabs(distance[i] - truth[q]));
      mean += 0.25 * truth[q];
    }
    if (nearest > kWrongBeyond) {
      ++u.wrong;
      continue;
    }
    errors.push_back(1000 * std::min(nearest, std::fabs(distance[i] - mean)));
  }
  if (!errors.empty()) {
    std::sort(errors.begin(), errors.end());
    u.median_mm = errors[errors.size() / 2];
    u.p99_mm = errors[std::min(errors.size() - 1, errors.size() * 99 / 100)];
  }
  return u;
}

void print(std::FILE* log, const char* what, const UnwrapFigures& u) {
  const double n = static_cast<double>(u.pixels);
  std::fprintf(log, "  %-34s %6.2f %% valid, %6.3f %% wrongly unwrapped, error median %.1f mm, 99th %.1f mm\n", what,
               100.0 * u.valid / n, 100.0 * u.wrong / n, u.median_mm, u.p99_mm);
}

// Per pixel of a distance plane: 0 valid, the phase codes' 1 .. 4 (weak,
// saturated, invalid in a stream, I/Q sentinel), 5 for a failed unwrap or a
// flying pixel.
std::vector<uint8_t> distance_codes(const float* distance, uint64_t n) {
  std::vector<uint8_t> codes(n);
  for (uint64_t i = 0; i < n; ++i) {
    const float d = distance[i];
    codes[i] = d >= 0.f ? 0 : (d == -1.f || d == -2.f || d == -3.f || d == -4.f) ? static_cast<uint8_t>(-d) : 5;
  }
  return codes;
}

}  // namespace

std::vector<double> parse_frequencies(const std::string& list) {
  std::vector<double> hz;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, comma - start);
    char* end = nullptr;
    const double mhz = std::strtod(item.c_str(), &end);
    if (item.empty() || end != item.c_str() + item.size() || !(mhz > 0 && mhz <= 1000))
      throw ToolError("--frequencies: '" + item + "' is not a frequency in MHz (e.g. 80,60)");
    hz.push_back(std::round(mhz * 1e6));
    start = comma + 1;
  }
  if (hz.size() < 2 || hz.size() > TOFKERN_MULTI_MAX_FREQUENCIES)
    throw ToolError("--frequencies: give 2 or 3 frequencies in MHz, e.g. 80,60");
  return hz;
}

FrequencyDemoResult run_frequency_demo(const DemoOptions& options, const std::vector<double>& frequencies,
                                       std::FILE* log) {
  const uint64_t seed = options.seed, frames = options.frames == 0 ? 1 : options.frames;
  const unsigned threads = 0;
  // A signal stops the demo before its files replace an earlier demo's.
  const StopSignals signals;
  RunFolder folder;
  folder.open(options.output, "demo", options.overwrite ? Earlier::overwrite : Earlier::replace_same_command,
              {"depth.png", "depth_mm.png", "confidence16.png", "codes.png", "points.ply", "frame.raw", "camera.json"});
  const Camera camera = demo_camera();
  tofkern_multi_road_config c = tofkern::MultiRoad::default_config();
  c.frequency_count = static_cast<uint32_t>(frequencies.size());
  c.threads = threads;
  c.outputs = TOFKERN_MULTI_OUT_DISTANCE_FLOAT;
  for (size_t k = 0; k < frequencies.size(); ++k) {
    c.frequencies[k] = frequencies[k];
    c.roads[k] = road_config(camera, kSpeedOfLight / (2 * frequencies[k]), threads);
  }
  std::unique_ptr<tofkern::MultiRoad> plain, flying, smoothed;
  try {
    plain = std::make_unique<tofkern::MultiRoad>(c);
    c.flying_filter = 1;
    // In a binned frame three of a pixel's neighbours share its block and its
    // value: one fewer differing neighbour marks it.
    c.flying_m = 4;
    flying = std::make_unique<tofkern::MultiRoad>(c);
    c.temporal_filter = 1;
    c.outputs = TOFKERN_MULTI_OUT_DISTANCE_FLOAT | TOFKERN_MULTI_OUT_VERTICES_FLOAT | TOFKERN_MULTI_OUT_CONFIDENCE;
    // The phase noise of the demo's sensor, turns at confidence 1: its raw
    // samples carry noise of 1.5 counts.
    c.phase_noise = 0.5f;
    smoothed = std::make_unique<tofkern::MultiRoad>(c);
  } catch (const tofkern::RoadError& e) {
    throw ToolError(std::string("frequencies: ") + e.what());
  }
  FrequencyDemoResult result;
  result.unambiguous_m = plain->unambiguous_range();
  result.frames = frames;
  std::vector<double> truth;
  std::vector<uint8_t> raw;
  tofkern_multi_road_outputs out[3];
  for (uint64_t frame = 0; frame < frames; ++frame) {
    raw.clear();
    for (size_t k = 0; k < frequencies.size(); ++k) {
      SceneSettings s;
      s.seed = seed + 1000 * frame + k;
      s.range = kSpeedOfLight / (2 * frequencies[k]);
      s.back_wall = kBackWall;
      const SyntheticFrame f = render_demo_frame(s);
      if (truth.empty()) truth = f.true_distance;
      const uint8_t* b = reinterpret_cast<const uint8_t*>(f.quads.data());
      raw.insert(raw.end(), b, b + f.quads.size() * sizeof(uint16_t));
    }
    tofkern::MultiRoad* roads[3] = {plain.get(), flying.get(), smoothed.get()};
    for (int r = 0; r < 3; ++r) {
      out[r] = tofkern::MultiRoad::no_outputs();
      roads[r]->process(raw.data(), raw.size(), out[r]);
    }
    if (frame == 0) {
      // The first frequency on its own: its phase turned into distance
      // within one turn, as a single-frequency camera would see the scene.
      const uint64_t n = truth.size();
      std::vector<float> single(n);
      const uint16_t* quads = reinterpret_cast<const uint16_t*>(raw.data());
      std::vector<int16_t> i(n + 8), q(n + 8), phase(n + 8), confidence(n + 8);
      tofkern_quads_to_i_and_q_scalar(quads, i.data(), q.data(), n);
      tofkern_i_and_q_binning_scalar(i.data(), q.data(), i.data(), q.data(), 2, camera.width(), camera.height());
      tofkern_i_and_q_to_phase_and_confidence_scalar(i.data(), q.data(), phase.data(), confidence.data(),
                                                     camera.confidence_threshold, n);
      const double range = kSpeedOfLight / (2 * frequencies[0]);
      for (uint64_t p = 0; p < n; ++p) single[p] = phase[p] < 0 ? -1.f : static_cast<float>(phase[p] * range / 32768);
      result.single = figures(single.data(), truth, camera.width());
      result.plain = figures(out[0].distance_float, truth, camera.width());
      result.flying = figures(out[1].distance_float, truth, camera.width());
    }
  }
  result.smoothed = figures(out[2].distance_float, truth, camera.width());
  std::fprintf(log, "frequencies:");
  for (double f : frequencies) std::fprintf(log, " %.0f MHz", f / 1e6);
  std::fprintf(log, " -> unambiguous to %.2f m; back wall at %.1f m\n", result.unambiguous_m, kBackWall);
  print(log, "first frequency alone", result.single);
  print(log, "unwrapped", result.plain);
  print(log, "unwrapped, flying pixels marked", result.flying);
  char what[64];
  std::snprintf(what, sizeof what, "and smoothed over %llu frames", static_cast<unsigned long long>(frames));
  print(log, what, result.smoothed);

  // The last frame of the filtered, smoothed road: the demo's files.
  const uint64_t width = camera.width(), height = camera.height(), n = width * height;
  const float* vertices = out[2].vertices_float;
  folder.header["tool_version"] = tool_version();
  folder.header["command"] = "demo";
  folder.header["width"] = width;
  folder.header["height"] = height;
  folder.header["frames_expected"] = 1;
  folder.header["camera"] = nlohmann::ordered_json::parse(camera_to_json(camera));
  folder.header["options"] = {{"layout", "generic"},        {"binning", true},  {"seed", seed},
                              {"frequencies", frequencies}, {"frames", frames}, {"flying_filter", true},
                              {"temporal_filter", true}};
  folder.header["inputs"] = nlohmann::ordered_json::array();
  float near, far;
  depth_span(vertices, n, &near, &far);
  std::vector<uint16_t> depth_mm(n), confidence16(n);
  depth_millimetres(vertices, n, depth_mm.data());
  confidence_samples(out[2].confidence, n, confidence16.data());
  const std::vector<uint8_t> codes = distance_codes(out[2].distance_float, n);
  const int level = options.png_compression;
  uint64_t points = 0;
  folder.stage("depth_mm", "depth_mm.png", in_memory("depth_mm.png", [&](std::FILE* f) {
                 return write_png_gray16(f, depth_mm.data(), width, height, level);
               }));
  folder.stage("confidence", "confidence16.png", in_memory("confidence16.png", [&](std::FILE* f) {
                 return write_png_gray16(f, confidence16.data(), width, height, level);
               }));
  folder.stage("codes", "codes.png", in_memory("codes.png", [&](std::FILE* f) {
                 return write_png_gray8(f, codes.data(), width, height, level);
               }));
  folder.stage("depth_view", "depth.png", in_memory("depth.png", [&](std::FILE* f) {
                 return write_png_rgb(f, depth_picture(vertices, width, height, near, far), level);
               }));
  folder.stage("points_ply", "points.ply",
               in_memory("points.ply", [&](std::FILE* f) { return write_ply(f, vertices, n, near, far, &points); }));
  std::vector<RunFolder::Staged> run_files;
  if (options.save_raw) {
    // The last frame as a recording of several frequencies: one raw frame
    // per frequency, and the camera that names them.
    Camera recorded = camera;
    recorded.frequencies = frequencies;
    run_files.push_back(
        folder.stage_file("raw", "frame.raw", std::string(reinterpret_cast<const char*>(raw.data()), raw.size())));
    run_files.push_back(folder.stage_file("camera", "camera.json", camera_to_json(recorded)));
  }
  // Everything is staged: the renames and the manifest go through whatever
  // signal comes now.
  if (signals.received()) {
    RunFolder::discard(run_files);
    throw Stopped{signals.received(), 0, 0};
  }
  folder.commit_frame(0);
  if (!run_files.empty()) folder.commit_run_files(run_files);
  folder.write_manifest(true);
  std::fprintf(log, "wrote %s/: depth.png, depth_mm.png, confidence16.png, codes.png, points.ply%s, %s (%llu points)\n",
               folder.folder().c_str(), options.save_raw ? ", frame.raw, camera.json" : "", kManifestName,
               static_cast<unsigned long long>(points));
  if (options.save_raw)
    std::fprintf(log, "try: %s process %s/frame.raw --camera %s/camera.json --binning\n", options.program.c_str(),
                 folder.folder().c_str(), folder.folder().c_str());
  std::fprintf(log, "look at it in a browser: %s view %s --open\n", options.program.c_str(), folder.folder().c_str());
  return result;
}

}  // namespace tofkern_cli
