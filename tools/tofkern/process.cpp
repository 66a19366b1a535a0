// `tofkern process`: every frame of a raw file through the road of one frame.
// Its stages: check the command line, plan the run and its memory and build
// the road (nothing touched yet), open the folder (taking over an earlier run
// to resume), write the camera files, run the frames, and report.
#include <sys/stat.h>

#include <memory>
#include <string>

#include "calibration.h"
#include "command_steps.h"
#include "commands.h"
#include "frame_loop.h"
#include "output.h"
#include "process_plan.h"
#include "rectify.h"
#include "stop_signals.h"

namespace tofkern_cli {

namespace {

using Json = nlohmann::ordered_json;

// On --resume: the earlier run must have had the same inputs and options;
// its frames done, in order from the first and with all their files there,
// are kept. Returns the first frame left to do.
uint64_t take_over_earlier_run(const Json& header, RunFolder& out) {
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
  uint64_t first = 0;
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
  return first;
}

// Opens the output folder for the plan; returns the first frame to run.
uint64_t open_folder(const ProcessOptions& options, const ProcessPlan& plan, RunFolder& out) {
  out.open(options.output, "process",
           options.overwrite ? Earlier::overwrite
           : options.resume  ? Earlier::resume
                             : Earlier::refuse,
           process_names(plan.frames ? plan.frames : 10000), {options.raw, options.camera, options.calibration});
  out.header = plan.header;
  return options.resume && out.earlier_manifest().is_object() ? take_over_earlier_run(plan.header, out) : 0;
}

void announce(const ProcessOptions& options, const ProcessPlan& plan, uint64_t first, std::FILE* log) {
  const uint64_t frames = plan.frames;
  std::fprintf(log, "tofkern process: %s %s frame%s of %llux%llu from %s, %u thread%s%s\n",
               frames ? std::to_string(frames).c_str() : "a stream of", layout_name(plan.layout),
               frames == 1 ? "" : "s", static_cast<unsigned long long>(plan.width),
               static_cast<unsigned long long>(plan.height),
               options.raw == "-" ? "standard input" : options.raw.c_str(), plan.requested_threads,
               plan.requested_threads == 1 ? "" : "s",
               first > 0 ? (", resuming at frame " + std::to_string(first)).c_str() : "");
  std::fflush(log);
}

// The camera as used, and its intrinsics for Open3D and ROS, ahead of the
// frames.
void write_camera_files(const ProcessOptions& options, const Camera& camera, RunFolder& out) {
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
}

// Every output of the run, by the name the summary gives it.
std::string outputs_written(const ProcessOptions& o) {
  std::string list = "depth_mm png, confidence png, codes png";
  if (o.npy) list += ", depth npy";
  if (o.tiff) list += ", depth tiff";
  if (o.ply) list += ", points ply";
  if (o.pcd) list += ", points pcd";
  if (o.preview) list += ", preview pngs";
  if (o.rectify) list += o.npy ? ", depth_rect png and npy" : ", depth_rect png";
  return list;
}

void report(const ProcessOptions& options, const Road& road, const FrameTotals& totals, uint64_t frames, uint64_t first,
            const RunFolder& out, std::FILE* log) {
  if (options.verbosity <= 1) print_times(log, "once per camera:", road.setup_times());
  if (frames > first) {
    std::vector<StageTime> mean = totals.times;
    for (StageTime& t : mean) t.milliseconds /= static_cast<double>(frames - first);
    print_times(log, "per frame, mean:", mean);
    print_codes(log, totals.counts);
  }
  std::fprintf(log, "wrote %s/: %llu frame%s (%s), camera.json, intrinsics_open3d.json, camera_info.yaml, %s\n",
               out.folder().c_str(), static_cast<unsigned long long>(frames), frames == 1 ? "" : "s",
               outputs_written(options).c_str(), kManifestName);
}

}  // namespace

void run_process(const ProcessOptions& options, std::FILE* log) {
  // From the start: a signal during the checks and the setup stops the run
  // before its first frame.
  const StopSignals signals;
  check_process_options(options);
  ProcessPlan plan = plan_process(options);
  // A stream's first frame before the folder: an empty stream leaves no trace.
  if (plan.raw->stream() && !plan.raw->read_ahead()) throw ToolError("standard input held no frame");

  // The road's tables too, which may refuse the camera.
  const Road road(plan.camera, plan.width, plan.height, options.binning, options.threads, plan.layout, false,
                  plan.vertices);

  RunFolder out;
  const uint64_t first = open_folder(options, plan, out);
  if (options.verbosity > 0) announce(options, plan, first, log);
  if (options.verbosity > 1) print_times(log, "once per camera:", road.setup_times());
  write_camera_files(options, plan.camera, out);
  out.write_manifest(plan.frames != 0 && first == plan.frames);
  if (first > 0) plan.raw->seek_frame(first);
  std::unique_ptr<McapRecording> mcap;
  if (!plan.mcap.file.empty()) mcap = std::make_unique<McapRecording>(plan.mcap, plan.camera, plan.width, plan.height);

  const FrameTotals totals = run_frames(options, plan, road, out, first, signals, mcap.get());
  if (plan.raw->stream()) {  // its length and digest are known now
    plan.frames = totals.committed;
    out.header["frames_expected"] = plan.frames;
    out.header["inputs"][0]["bytes"] = plan.raw->bytes_read();
    out.header["inputs"][0]["sha256"] = plan.raw->stream_digest();
  }
  if (mcap) mcap->finish(out, options.verbosity > 0 ? log : nullptr);
  out.write_manifest(true);
  if (options.verbosity > 0) report(options, road, totals, plan.frames, first, out, log);
}

}  // namespace tofkern_cli
