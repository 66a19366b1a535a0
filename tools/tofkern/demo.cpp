// `tofkern demo`: a synthetic frame with its ground truth through the road of
// one frame. Its stages: take the folder (an earlier demo stays until this
// one is whole), render and run the frame, report its figures, stage the
// files, and rename them into place unless a signal came first.
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "command_steps.h"
#include "commands.h"
#include "images.h"
#include "output.h"
#include "outputs.h"
#include "ply.h"
#include "scene.h"
#include "stop_signals.h"

namespace tofkern_cli {

namespace {

// The frame of the demo and what the road made of it.
struct DemoFrame {
  SyntheticFrame frame;
  FramePlanes planes;
  Buffer<float> uncorrected;  // the vertices of the phase before its corrections
};

DemoFrame run_frame(const DemoOptions& options, std::FILE* log) {
  const auto start = std::chrono::steady_clock::now();
  SceneSettings settings;
  settings.seed = options.seed;
  SyntheticFrame frame = render_demo_frame(settings);
  const double render_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const uint64_t width = frame.width, height = frame.height;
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
  Buffer<float> uncorrected(3 * width * height);
  road.vertices_of(planes.measured_phase.data(), uncorrected.data());
  return {std::move(frame), std::move(planes), std::move(uncorrected)};
}

DemoResult report_figures(const DemoFrame& d, std::FILE* log) {
  const uint64_t n = d.frame.width * d.frame.height;
  DemoResult result;
  result.codes = count_codes(d.planes.phase.data(), n);
  print_codes(log, result.codes);
  result.corrected = depth_error(d.planes.vertices.data(), d.frame.true_z.data(), d.uncorrected.data(), n);
  result.uncorrected = depth_error(d.uncorrected.data(), d.frame.true_z.data(), d.planes.vertices.data(), n);
  std::fprintf(log, "depth error against ground truth, %llu pixels:\n",
               static_cast<unsigned long long>(result.corrected.pixels));
  std::fprintf(log, "  with corrections      median %7.2f mm   99th percentile %7.2f mm\n", result.corrected.median,
               result.corrected.p99);
  std::fprintf(log, "  without corrections   median %7.2f mm   99th percentile %7.2f mm\n", result.uncorrected.median,
               result.uncorrected.p99);
  return result;
}

// Stages the frame's files (and, with --save-raw, the run's raw frame and
// camera) under temporary names; returns the names, for the summary.
std::string stage_files(const DemoOptions& options, const DemoFrame& d, RunFolder& out,
                        std::vector<RunFolder::Staged>& frame_files, std::vector<RunFolder::Staged>& run_files,
                        uint64_t* points) {
  const uint64_t width = d.frame.width, height = d.frame.height, n = width * height;
  const FramePlanes& planes = d.planes;
  float near, far;
  depth_span(planes.vertices.data(), n, &near, &far);
  std::vector<uint16_t> depth_mm(n), confidence16(n);
  std::vector<uint8_t> codes(n);
  depth_millimetres(planes.vertices.data(), n, depth_mm.data());
  confidence_samples(planes.confidence.data(), n, confidence16.data());
  phase_codes(planes.phase.data(), n, codes.data());
  const std::vector<uint8_t> confidence = confidence_picture(planes.confidence.data(), n);
  const int level = options.png_compression;
  auto stage = [&](const char* role, const char* name, auto writer) {
    frame_files.push_back(out.stage_file(role, name, in_memory(name, writer)));
  };
  stage("depth_mm", "depth_mm.png",
        [&](std::FILE* f) { return write_png_gray16(f, depth_mm.data(), width, height, level); });
  stage("confidence", "confidence16.png",
        [&](std::FILE* f) { return write_png_gray16(f, confidence16.data(), width, height, level); });
  stage("codes", "codes.png", [&](std::FILE* f) { return write_png_gray8(f, codes.data(), width, height, level); });
  stage("depth_view", "depth.png", [&](std::FILE* f) {
    return write_png_rgb(f, depth_picture(planes.vertices.data(), width, height, near, far), level);
  });
  stage("confidence_view", "confidence.png",
        [&](std::FILE* f) { return write_png_gray8(f, confidence.data(), width, height, level); });
  stage("points_ply", "points.ply",
        [&](std::FILE* f) { return write_ply(f, planes.vertices.data(), n, near, far, points); });
  stage("points_view", "points_view.png",
        [&](std::FILE* f) { return write_png_rgb(f, oblique_view(planes.vertices.data(), n, near, far), level); });
  std::string written =
      "depth.png, depth_mm.png, confidence.png, confidence16.png, codes.png, points.ply, points_view.png";
  if (options.save_raw) {
    const auto& quads = d.frame.quads;
    run_files.push_back(
        out.stage_file("raw", "frame.raw",
                       std::string(reinterpret_cast<const char*>(quads.data()), quads.size() * sizeof(uint16_t))));
    run_files.push_back(out.stage_file("camera", "camera.json", camera_to_json(d.frame.camera)));
    written += ", frame.raw, camera.json";
  }
  return written;
}

nlohmann::ordered_json demo_header(const DemoOptions& options, const DemoFrame& d) {
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  header["tool_version"] = tool_version();
  header["command"] = "demo";
  header["width"] = d.frame.width;
  header["height"] = d.frame.height;
  header["frames_expected"] = 1;
  header["camera"] = camera_json(d.frame.camera);
  header["options"] = {{"layout", "generic"},
                       {"binning", options.binning},
                       {"seed", options.seed},
                       {"save_raw", options.save_raw}};
  header["inputs"] = nlohmann::ordered_json::array();
  return header;
}

}  // namespace

DemoResult run_demo(const DemoOptions& options, std::FILE* log) {
  const StopSignals signals;
  McapPlan mcap_plan;
  if (!options.mcap.file.empty()) {
    check_mcap_options(options.mcap);
    mcap_plan = plan_mcap(options.mcap, 1, {}, options.output);
  }
  RunFolder out;
  out.open(options.output, "demo", options.overwrite ? Earlier::overwrite : Earlier::replace_same_command,
           {"depth.png", "depth_mm.png", "confidence.png", "confidence16.png", "codes.png", "points.ply",
            "points_view.png", "frame.raw", "camera.json"});

  const DemoFrame d = run_frame(options, log);
  DemoResult result = report_figures(d, log);

  out.header = demo_header(options, d);
  std::vector<RunFolder::Staged> frame_files, run_files;
  const std::string written = stage_files(options, d, out, frame_files, run_files, &result.points);
  // Everything is staged: from here the renames and the manifest go through
  // whatever signal comes, and before here a signal leaves the folder as it
  // was.
  if (signals.received()) {
    RunFolder::discard(frame_files);
    RunFolder::discard(run_files);
    throw Stopped{signals.received(), 0, 0};
  }
  out.commit_frame(0, frame_files);
  if (!run_files.empty()) out.commit_run_files(run_files);
  if (!mcap_plan.file.empty()) {
    McapRecording mcap(mcap_plan, d.frame.camera, d.frame.width, d.frame.height);
    mcap.write(mcap.encode(0, d.planes, nullptr));
    mcap.finish(out, log);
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

}  // namespace tofkern_cli
