// `tofkern calibrate`: a camera's corrections measured from its own
// recordings. Intrinsics and distortion from a checkerboard seen in the
// confidence images; the phase offset, the cyclic error and the gradient
// across the sensor from a flat wall recorded at several distances.
//
// Every fit refuses what it cannot measure (too few frames, no board, less
// than a turn of phase, a target that is not flat, frames of another size)
// with a ToolError saying so, rather than give a bad camera.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "camera.h"
#include "road.h"

namespace tofkern_cli {

// The confidence and measured phase planes of every frame of raw files.
struct Recording {
  uint64_t width = 0, height = 0;
  std::vector<std::string> frame_names;  // "file.raw frame 3", for the reports
  std::vector<std::vector<int16_t>> confidence, phase;
};
// Reads every frame of each raw file through the camera's road with its
// cyclic error, offset and gradient corrections off; throws ToolError when a
// file is not a whole number of the camera's frames.
Recording read_recording(const std::vector<std::string>& raw_files, const Camera& camera, Layout layout);

// ---- intrinsics ----
struct BoardSpec {
  int columns = 9, rows = 6;  // inner corners
  double square = 0.04;       // metres
};
// "9x6": columns x rows of inner corners; throws ToolError.
BoardSpec parse_board(const std::string& text, double square);

struct FrameVerdict {
  std::string name;
  bool used = false;
  std::string why;    // why not used
  double error = 0;   // RMS reprojection error of a used frame, pixels
};
struct IntrinsicsFit {
  std::array<float, 11> intrinsics{};
  double rms = 0;  // RMS reprojection error over the used frames, pixels
  std::vector<FrameVerdict> frames;
};
constexpr size_t kMinBoardFrames = 4;
// Finds the board in each frame's confidence image and calibrates; frames
// whose own error stands far above the others are rejected and the fit made
// again. `fit_k3`: the third radial coefficient too (else held at 0).
IntrinsicsFit fit_intrinsics(const Recording& recording, const BoardSpec& board, bool fit_k3);

// ---- the phase model ----
enum class CyclicModel { four_terms, direct, indirect };
struct PhaseFitOptions {
  CyclicModel model = CyclicModel::indirect;
  bool gradient = true;
  // The wall's distance from the optical centre along the optical axis in
  // each frame, metres, measured apart from the camera; required: without
  // them the planes float, and the offset, which moves every plane alike,
  // cannot be told from their distances.
  std::vector<double> distances;
  // A frame whose points stand further than this from its plane, RMS, after
  // the fit, is no flat target (millimetres).
  double flatness_mm = 4.0;
};
struct PhaseFrameReport {
  std::string name;
  double distance = 0;            // the plane's distance from the optical centre, metres
  uint64_t points = 0;            // pixels in the fit
  double rms_before = 0, rms_after = 0;  // phase residual, counts
};
struct PhaseFit {
  Camera camera;  // the input camera with the fitted model
  std::vector<PhaseFrameReport> frames;
  double rms_before = 0, rms_after = 0;  // counts, over every point of every frame
  double coverage = 0;                   // fraction of a turn the measured phases cover
  // Samples of (measured phase, residual before, residual after), counts,
  // for the plot and the Python package.
  std::vector<float> phase, before, after;
};
constexpr size_t kMinWallFrames = 3;
PhaseFit fit_phase(const Recording& recording, const Camera& camera, const PhaseFitOptions& options);

// The text report and the PNG plot of the residual against the phase.
std::string phase_report_text(const PhaseFit& fit);
std::string phase_plot_png(const PhaseFit& fit);

// ---- the command ----
struct CalibrateOptions {
  std::string what;  // "intrinsics" or "phase"
  std::vector<std::string> raw;
  std::string camera, output, layout = "generic";
  std::string board = "9x6";
  double square = 0.04;
  bool fit_k3 = false;
  std::string model = "indirect";
  bool no_gradient = false;
  std::string distances;  // "0.6,0.75,...": the wall's distance in each frame, metres
};
void run_calibrate(const CalibrateOptions& options, std::FILE* log);

// `tofkern demo --scene checkerboard|wall`: a recording of the target and
// its camera, for the calibration.
struct SceneDemoOptions {
  std::string scene;      // "checkerboard" or "wall"
  std::string output = "tofkern-demo";
  uint64_t seed = 1;
  uint64_t poses = 12;    // checkerboard frames
  std::string distances;  // wall frames: "0.6,0.9,..." metres; empty: a default spread over a turn
  double tilt = 0;        // wall: yaw of every other frame, degrees
  bool overwrite = false;
  std::string program = "tofkern";
};
std::vector<double> parse_distances(const std::string& text);
void run_scene_demo(const SceneDemoOptions& options, std::FILE* log);

// Writes `bytes` to `path` through a temporary file in the same folder,
// renamed into place once whole.
void write_file_atomically(const std::string& path, const std::string& bytes);

}  // namespace tofkern_cli
