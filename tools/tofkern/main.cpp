// tofkern: the command-line tool of the library.
//
//   tofkern demo      a synthetic camera and scene with ground truth, through
//                     the whole road of one frame
//   tofkern process   raw captures in any layout the library decodes
//   tofkern view      a run folder in the browser
//   tofkern calibrate a camera's calibration from its recordings
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "calibrate_cli.h"
#include "commands.h"
#include "frequencies.h"
#include "output.h"
#include "road.h"
#include "tofkern.h"
#include "view.h"

namespace {

// A whole number 1..limit, in decimal digits only: no sign, no spaces, no
// exponent, no wrap-around of negative numbers.
uint64_t parse_count(const std::string& text, const char* what, uint64_t limit) {
  uint64_t value = 0;
  bool ok = !text.empty() && text.size() <= 20;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    if (!ok) break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > limit) break;
  }
  if (!ok || value == 0)
    throw tofkern_cli::ToolError(std::string(what) + " must be a positive integer, not '" + text + "'");
  if (value > limit)
    throw tofkern_cli::ToolError(std::string(what) + " must be at most " + std::to_string(limit) + ", not " + text);
  return value;
}

// Any whole number of 64 bits, in decimal digits only.
uint64_t parse_unsigned(const std::string& text, const char* what) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    throw tofkern_cli::ToolError(std::string(what) + " must be an integer 0..18446744073709551615, not '" + text + "'");
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tofkern_cli;
  CLI::App app{"tofkern: time-of-flight depth from raw sensor frames, with the tofkern library.", "tofkern"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::to_string(TOFKERN_VERSION_MAJOR) + "." +
                                        std::to_string(TOFKERN_VERSION_MINOR) + "." +
                                        std::to_string(TOFKERN_VERSION_PATCH));

  DemoOptions demo;
  CLI::App* demo_command = app.add_subcommand(
      "demo",
      "Build a synthetic 640x480 ToF camera and scene with known ground truth, run one frame through the "
      "library (decoding, optional binning, phase and confidence, cyclic error and parallax correction, "
      "vertices) and write a colour-mapped depth PNG, a confidence PNG, a PLY point cloud and a rendering "
      "of it; print the time of each stage, the pixels per invalid-pixel code and the depth error against "
      "the ground truth with and without the corrections.");
  demo_command->add_option("-o,--output", demo.output, "Output folder (created if missing)")->capture_default_str();
  demo_command->add_flag("--binning", demo.binning, "Bin I and Q in 2x2 blocks before the phase stage");
  demo_command->add_flag("--save-raw", demo.save_raw,
                         "Also write the synthetic raw frame (frame.raw, generic layout) and its camera "
                         "description (camera.json), for `tofkern process`");
  std::string seed_text;
  demo_command->add_option("--seed", seed_text, "Seed of the sensor noise, 0 to 18446744073709551615 (default 1)");
  demo_command->add_flag("--overwrite", demo.overwrite,
                         "Replace another run's results in the output folder (an earlier demo is always replaced)");
  demo_command->add_option("--png-compression", demo.png_compression, "PNG compression level, 0 (none) to 9")
      ->check(CLI::Range(0, 9))
      ->capture_default_str();
  demo_command->add_option("--frequencies", demo.frequencies,
                           "Two or three modulation frequencies in MHz (e.g. 80,60): one raw frame of each from a "
                           "room reaching beyond every single frequency's range, unwrapped together, with and "
                           "without the flying-pixel and temporal filters, against the ground truth");
  std::string frames_text;
  demo_command->add_option("--frames", frames_text,
                           "With --frequencies: noisy frames to smooth over, 1 to 1000 (default 8)");

  ProcessOptions process;
  CLI::App* process_command = app.add_subcommand(
      "process",
      "Turn a raw file of one or more frames into depth and confidence: per frame a 16-bit depth PNG in "
      "millimetres (0 where invalid), a 16-bit confidence PNG and optionally a PLY point cloud.");
  process_command
      ->add_option("raw", process.raw,
                   "Raw file: whole frames of the layout, one after the other; - reads them from standard "
                   "input")
      ->required();
  process_command
      ->add_option("-c,--camera", process.camera,
                   "Camera description (JSON, - for standard input): intrinsics, range, light_position, pixel_size, "
                   "optional cyclic_error and gradient_coefficients, confidence_threshold, saturation")
      ->required();
  process_command->add_option("--calibration", process.calibration,
                              "OpenCV calibration file (cv::FileStorage YAML, JSON or XML with camera_matrix, "
                              "distortion_coefficients, image_width, image_height): its intrinsics replace the "
                              "camera description's, which may then leave them out");
  std::string layouts;
  for (const std::string& name : layout_names()) layouts += (layouts.empty() ? "" : "|") + name;
  process_command->add_option("-l,--layout", process.layout, "Raw layout: " + layouts)->capture_default_str();
  std::string width_text, height_text;
  process_command->add_option("-W,--width", width_text,
                              "Frame width in pixels (default: the camera's image width; if given, must match it)");
  process_command->add_option("-H,--height", height_text,
                              "Frame height in pixels (default: the camera's image height; if given, must match it)");
  process_command->add_option("-o,--output", process.output, "Output folder (created if missing)")
      ->capture_default_str();
  process_command->add_flag("--binning", process.binning, "Bin I and Q in 2x2 blocks before the phase stage");
  process_command
      ->add_option("--depth", process.depth,
                   "Depth along the optical axis (axial) or distance from the optical centre (radial), "
                   "in every depth output")
      ->check(CLI::IsMember({"axial", "radial"}))
      ->capture_default_str();
  process_command->add_flag("--ply", process.ply,
                            "Also write an organised PLY point cloud per frame (width x height points, invalid ones "
                            "NaN, with confidence)");
  process_command->add_flag("--pcd", process.pcd, "Also write the organised point cloud as PCD");
  process_command->add_flag("--npy", process.npy, "Also write float32 depth in metres (NaN where invalid) as .npy");
  process_command->add_flag("--tiff", process.tiff,
                            "Also write float32 depth in metres (NaN where invalid) as a 32-bit float TIFF");
  process_command->add_flag("--preview", process.preview,
                            "Also write colour-mapped depth and confidence PNGs per frame, to look at");
  std::string threads_text;
  process_command->add_option("-j,--threads", threads_text, "Frames processed at once (default: every core)");
  process_command->add_flag("--resume", process.resume,
                            "Finish an interrupted run in the output folder: skip the frames its manifest lists as "
                            "done, after checking that the inputs and options are the same");
  process_command->add_flag("--overwrite", process.overwrite,
                            "Remove another run's results from the output folder first");
  process_command->add_option("--png-compression", process.png_compression, "PNG compression level, 0 (none) to 9")
      ->check(CLI::Range(0, 9))
      ->capture_default_str();
  bool quiet = false;
  int verbose = 0;
  process_command->add_flag("-q,--quiet", quiet, "Print errors only");
  process_command->add_flag("-v,--verbose", verbose, "Print more detail");
  process_command->add_flag("--progress", process.progress,
                            "Report progress once per 10 % of the frames when standard error is not a terminal");
  process_command->footer(
      "Frame sizes (N = width x height): generic, proto1, tarn-1.1-16, tarn-2.0-16 and quill-16 hold four quad\n"
      "planes of N 16-bit words (8N bytes); tarn, tarn-1.1-24 and tarn-2.0-24 four planes of N three-byte\n"
      "samples (12N bytes); quill-32 four planes of N pairs of 16-bit tap words (16N bytes); i8iq and i8cp\n"
      "blocks of 8 pixels in 32 bytes. All little-endian; the file size must be a whole number of frames.\n"
      "\n"
      "Camera description (JSON object; lengths in metres, angles in radians):\n"
      "  intrinsics            {image_width, image_height, fx, fy, cx, cy, k1, k2, k3, p1, p2}: pixels and\n"
      "                        pinhole distortion (k1..p2 default 0); the image size must equal --width/--height\n"
      "  range                 distance that one full turn of phase stands for (c / 2f)\n"
      "  light_position        [x, y, z] of the light source from the sensor centre (enables parallax\n"
      "                        correction; needs pixel_size, the sensor's pixel pitch)\n"
      "  cyclic_error          {model: \"indirect\" | \"direct\", coefficients: [a1, b1, ..., a12, b12]}\n"
      "  gradient_coefficients 21 coefficients of the phase offset across the sensor, degree 0 to 5\n"
      "  confidence_threshold  smallest |I| + |Q| that keeps its phase (default 0)\n"
      "  saturation            {level_scale, limit}: saturation test of the tarn 1.1 24-bit and 2.0 layouts\n"
      "\n"
      "Output per frame NNNN: depth_mm_NNNN.png (depth along the optical axis), confidence_NNNN.png,\n"
      "codes_NNNN.png (0 valid, 1 weak, 2 saturated, 3 invalid in a stream, 4 I/Q sentinel, 5 other invalid),\n"
      "points_NNNN.ply with --ply. Each frame's files appear complete once the frame is done, and\n"
      "tofkern-run.json lists the inputs, camera, options and every finished file with its SHA-256.\n"
      "SIGINT or SIGTERM stops the run after the frame in progress; --resume finishes it.");

  ViewOptions view;
  CLI::App* view_command = add_view_command(app, view);
  SceneDemoOptions scene;
  add_scene_options(demo_command, scene);
  CalibrateOptions calibrate;
  CLI::App* calibrate_command = add_calibrate_command(app, calibrate);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "tofkern: error: %s (see tofkern --help)\n", e.what());
    return 2;
  }

  demo.program = argv[0];
  try {
    if (!seed_text.empty()) demo.seed = parse_unsigned(seed_text, "--seed");
    if (!frames_text.empty()) demo.frames = parse_count(frames_text, "--frames", 1000);
    if (!width_text.empty()) process.width = parse_count(width_text, "width", 65536);
    if (!height_text.empty()) process.height = parse_count(height_text, "height", 65536);
    if (!threads_text.empty()) process.threads = static_cast<unsigned>(parse_count(threads_text, "--threads", 1024));
  } catch (const ToolError& e) {
    std::fprintf(stderr, "tofkern: error: %s\n", e.what());
    return 2;
  }
  process.verbosity = quiet ? 0 : 1 + (verbose > 0 ? 1 : 0);
  try {
    scene.output = demo.output, scene.seed = demo.seed, scene.overwrite = demo.overwrite, scene.program = demo.program;
    if (*demo_command && !scene.scene.empty() && scene.scene != "room")
      run_scene_demo(scene, stdout);
    else if (*demo_command && !demo.frequencies.empty())
      run_frequency_demo(demo, parse_frequencies(demo.frequencies), stdout);
    else if (*demo_command)
      run_demo(demo, stdout);
    if (*process_command) run_process(process, stdout);
    if (*view_command) run_view(view, stdout);
    if (*calibrate_command) run_calibrate(calibrate, stdout);
  } catch (const Stopped& s) {
    if (s.expected > 0)
      std::fprintf(stderr, "tofkern: stopped after %llu of %llu frames; rerun with --resume\n",
                   static_cast<unsigned long long>(s.done), static_cast<unsigned long long>(s.expected));
    else if (s.done > 0)  // frames from standard input: their number was not known
      std::fprintf(stderr, "tofkern: stopped after %llu frames\n", static_cast<unsigned long long>(s.done));
    else
      std::fprintf(stderr, "tofkern: stopped before the first frame\n");
    return 128 + s.signal;
  } catch (const ToolError& e) {
    std::fprintf(stderr, "tofkern: error: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tofkern: error: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tofkern: error: %s\n", e.what());
    return 1;
  }
  return 0;
}
