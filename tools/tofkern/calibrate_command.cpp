// `tofkern calibrate intrinsics|phase` and the calibration scenes of
// `tofkern demo --scene`.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "calibrate.h"
#include "output.h"
#include "scene.h"

namespace tofkern_cli {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string stem_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
}

void check_output(const CalibrateOptions& o) {
  if (o.output.empty()) throw ToolError("-o/--output names the camera file to write");
  if (o.output == "-") throw ToolError("-o/--output must name a file");
  for (const std::string& raw : o.raw)
    if (raw == o.output) throw ToolError("-o/--output '" + o.output + "' would replace a recording it reads");
}

void run_intrinsics(const CalibrateOptions& o, std::FILE* log) {
  const BoardSpec board = parse_board(o.board, o.square);
  Camera camera = read_camera(o.camera);
  if (o.raw.size() != 1) throw ToolError("calibrate intrinsics reads one recording");
  const Recording rec = read_recording(o.raw, camera, parse_layout(o.layout));
  const IntrinsicsFit fit = fit_intrinsics(rec, board, o.fit_k3);
  size_t used = 0;
  for (const FrameVerdict& v : fit.frames) {
    if (v.used) {
      ++used;
      std::fprintf(log, "  %s: used, reprojection error %.3f px\n", v.name.c_str(), v.error);
    } else {
      std::fprintf(log, "  %s: rejected, %s\n", v.name.c_str(), v.why.c_str());
    }
  }
  const auto& f = fit.intrinsics;
  std::fprintf(log,
               "tofkern calibrate intrinsics: %zu of %zu frames used, RMS reprojection error %.3f px\n"
               "  fx %.3f  fy %.3f  cx %.3f  cy %.3f  k1 %.5f  k2 %.5f  k3 %.5f  p1 %.6f  p2 %.6f\n",
               used, fit.frames.size(), fit.rms, f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]);
  camera.intrinsics = fit.intrinsics;
  write_file_atomically(o.output, camera_to_json(camera));
  std::fprintf(log, "wrote %s\n", o.output.c_str());
}

void run_phase(const CalibrateOptions& o, std::FILE* log) {
  PhaseFitOptions options;
  if (o.model == "indirect") {
    options.model = CyclicModel::indirect;
  } else if (o.model == "direct") {
    options.model = CyclicModel::direct;
  } else if (o.model == "4-terms") {
    options.model = CyclicModel::four_terms;
  } else {
    throw ToolError("--model must be indirect, direct or 4-terms, not '" + o.model + "'");
  }
  options.gradient = !o.no_gradient;
  if (!o.distances.empty()) options.distances = parse_distances(o.distances);
  const Camera camera = read_camera(o.camera);
  if (!camera.has_light) throw ToolError("calibrate phase needs the camera's light_position and pixel_size");
  const Recording rec = read_recording(o.raw, camera, parse_layout(o.layout));
  const PhaseFit fit = fit_phase(rec, camera, options);
  const std::string report = phase_report_text(fit);
  const std::string plot = phase_plot_png(fit);
  const std::string stem = stem_of(o.output);
  // The camera last: a camera file beside a report of another fit would
  // mislead, a report beside an older camera shows it is stale.
  write_file_atomically(stem + "-phase-report.txt", report);
  write_file_atomically(stem + "-phase-residuals.png", plot);
  write_file_atomically(o.output, camera_to_json(fit.camera));
  std::fprintf(log, "%s", report.c_str());
  std::fprintf(log, "wrote %s, %s-phase-report.txt, %s-phase-residuals.png\n", o.output.c_str(), stem.c_str(),
               stem.c_str());
}

}  // namespace

void run_calibrate(const CalibrateOptions& o, std::FILE* log) {
  check_output(o);
  if (o.what == "intrinsics")
    run_intrinsics(o, log);
  else if (o.what == "phase")
    run_phase(o, log);
  else
    throw ToolError("calibrate takes intrinsics or phase, not '" + o.what + "'");
}

std::vector<double> parse_distances(const std::string& text) {
  std::vector<double> d;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    char* end = nullptr;
    const double v = std::strtod(item.c_str(), &end);
    if (item.empty() || *end != '\0' || !(v >= 0.1 && v <= 100))
      throw ToolError("--distances lists distances in metres, 0.1 to 100, separated by commas; not '" + item + "'");
    d.push_back(v);
    at = comma + 1;
  }
  return d;
}

void run_scene_demo(const SceneDemoOptions& o, std::FILE* log) {
  const bool board = o.scene == "checkerboard";
  if (!board && o.scene != "wall") throw ToolError("--scene must be room, checkerboard or wall, not '" + o.scene + "'");
  const Camera truth = calibration_scene_camera();
  SceneSettings settings;
  settings.seed = o.seed;
  std::string raw;
  std::vector<double> distances;
  if (board) {
    if (o.poses < 1 || o.poses > 200) throw ToolError("--poses must lie in 1..200");
    const Checkerboard target;
    for (const TargetPose& pose : checkerboard_poses(o.poses)) {
      const SyntheticFrame f = render_checkerboard_frame(truth, target, pose, settings);
      raw.append(reinterpret_cast<const char*>(f.quads.data()), f.quads.size() * sizeof(uint16_t));
      ++settings.seed;
    }
  } else {
    distances = o.distances.empty() ? default_wall_distances() : parse_distances(o.distances);
    for (size_t k = 0; k < distances.size(); ++k) {
      TargetPose pose;
      pose.z = distances[k];
      pose.yaw = (k % 2 ? 1 : -1) * o.tilt * kPi / 180;
      const SyntheticFrame f = render_wall_frame(truth, pose, settings);
      raw.append(reinterpret_cast<const char*>(f.quads.data()), f.quads.size() * sizeof(uint16_t));
      ++settings.seed;
    }
  }
  const std::string name = board ? "checkerboard.raw" : "wall.raw";
  Camera start = truth;  // what a calibration starts from: the lens and light, no phase model
  start.has_cyclic = false;
  start.has_gradient = false;
  start.phase_offset = 0;
  RunFolder out;
  out.open(o.output, "demo", o.overwrite ? Earlier::overwrite : Earlier::replace_same_command,
           {name, "camera.json", "camera-true.json"});
  out.header["command"] = "demo";
  out.header["scene"] = o.scene;
  out.stage("raw", name, raw);
  out.stage("camera", "camera.json", camera_to_json(start));
  out.stage("camera", "camera-true.json", camera_to_json(truth));
  out.commit_run_files();
  out.write_manifest(true);
  const size_t frames = board ? o.poses : distances.size();
  std::fprintf(log, "tofkern demo --scene %s: %zu frames of 640x480 in %s/%s, cameras camera.json (to calibrate) "
               "and camera-true.json (the truth)\n",
               o.scene.c_str(), frames, o.output.c_str(), name.c_str());
  if (board) {
    std::fprintf(log, "try: %s calibrate intrinsics %s/%s -c %s/camera.json --board 9x6 --square 0.04 -o fitted.json\n",
                 o.program.c_str(), o.output.c_str(), name.c_str(), o.output.c_str());
  } else {
    std::string list;
    for (double d : distances) {
      char text[32];
      std::snprintf(text, sizeof text, "%s%g", list.empty() ? "" : ",", d);
      list += text;
    }
    std::fprintf(log, "try: %s calibrate phase %s/%s -c %s/camera.json --distances %s -o fitted.json\n",
                 o.program.c_str(), o.output.c_str(), name.c_str(), o.output.c_str(), list.c_str());
  }
}

}  // namespace tofkern_cli
