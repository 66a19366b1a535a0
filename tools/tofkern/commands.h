// The commands of the tool apart from the command line: `demo` (demo.cpp,
// and frequencies.cpp for several frequencies) and `process` (process.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "mcap_recording.h"
#include "road.h"

namespace tofkern_cli {

struct DemoOptions {
  std::string output = "tofkern-demo";
  bool binning = false;
  bool save_raw = false;
  uint64_t seed = 1;
  bool overwrite = false;
  int png_compression = 1;
  std::string program = "tofkern";  // the binary as the user called it, for the printed command
  std::string frequencies;          // "80,60": the demo of several modulation frequencies
  uint64_t frames = 8;              // frames of that demo, for the temporal filter
  McapOptions mcap;                 // mcap.file empty: no MCAP file
};

// The tool's version, as --version prints it.
std::string tool_version();

// Depth error against the ground truth, millimetres.
struct ErrorStats {
  uint64_t pixels = 0;
  double median = 0, p99 = 0;
};

struct DemoResult {
  CodeCounts codes;
  ErrorStats corrected, uncorrected;
  uint64_t points = 0;
};

// Runs the demo, printing its summary to `log`; throws ToolError, and
// Stopped when SIGINT or SIGTERM came before its files replaced anything.
DemoResult run_demo(const DemoOptions& options, std::FILE* log);

struct ProcessOptions {
  std::string raw, camera, layout = "generic";
  std::string calibration;         // an OpenCV calibration file whose intrinsics replace the camera's
  uint64_t width = 0, height = 0;  // 0: the camera's image size
  std::string output = "tofkern-process";
  bool binning = false;
  bool ply = false;
  bool pcd = false, npy = false, tiff = false, preview = false;
  std::string depth = "axial";  // or "radial"
  bool resume = false, overwrite = false;
  int png_compression = 1;
  unsigned threads = 0;   // 0: every core
  int verbosity = 1;      // 0 quiet (errors only), 1 normal, 2 verbose
  bool progress = false;  // one line per 10 % when stderr is not a terminal
  McapOptions mcap;       // mcap.file empty: no MCAP file
  bool rectify = false;   // the depth on the distortion-free pinhole grid too
};

// Processes every frame of a raw file; throws UsageError when the options
// are wrong in themselves and ToolError when an input is wrong, both before
// writing anything, and Stopped when SIGINT or SIGTERM ended the run between
// two frames.
void run_process(const ProcessOptions& options, std::FILE* log);

// Median and 99th percentile of |z - true z| in millimetres, over the pixels
// whose z is positive in both `vertices` and `reference_vertices`.
ErrorStats depth_error(const float* vertices, const double* true_z, const float* reference_vertices, uint64_t pixels);

}  // namespace tofkern_cli
