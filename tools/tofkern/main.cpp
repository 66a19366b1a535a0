// tofkern: the command-line tool of the library.
//
//   tofkern demo      a synthetic camera and scene with ground truth, through
//                     the whole road of one frame
//   tofkern process   raw captures in any layout the library decodes
//   tofkern view      a run folder in the browser
#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>

#include "commands.h"
#include "output.h"
#include "road.h"
#include "view.h"

int main(int argc, char** argv) {
  using namespace tofkern_cli;
  CLI::App app{"tofkern: time-of-flight depth from raw sensor frames, with the tofkern library.", "tofkern"};
  app.require_subcommand(1);

  DemoOptions demo;
  CLI::App* demo_command = app.add_subcommand(
      "demo",
      "Build a synthetic 640x480 ToF camera and scene with known ground truth, run one frame through the "
      "library (decoding, optional binning, phase and confidence, cyclic error and parallax correction, "
      "vertices) and write a colour-mapped depth PNG, a confidence PNG, a PLY point cloud and a rendering "
      "of it; print the time of each stage, the pixels per invalid-pixel code and the depth error against "
      "the ground truth with and without the corrections.");
  demo_command->add_option("-o,--output", demo.output, "Output folder (created if missing)")
      ->capture_default_str();
  demo_command->add_flag("--binning", demo.binning, "Bin I and Q in 2x2 blocks before the phase stage");
  demo_command->add_flag("--save-raw", demo.save_raw,
                         "Also write the synthetic raw frame (frame.raw, generic layout) and its camera "
                         "description (camera.json), for `tofkern process`");
  demo_command->add_option("--seed", demo.seed, "Seed of the sensor noise")->capture_default_str();

  ProcessOptions process;
  CLI::App* process_command = app.add_subcommand(
      "process",
      "Turn a raw file of one or more frames into depth and confidence: per frame a 16-bit depth PNG in "
      "millimetres (0 where invalid), a 16-bit confidence PNG and optionally a PLY point cloud.");
  process_command->add_option("raw", process.raw, "Raw file: whole frames of the layout, one after the other")
      ->required();
  process_command->add_option("-c,--camera", process.camera,
                              "Camera description (JSON): intrinsics, range, light_position, pixel_size, "
                              "optional cyclic_error and gradient_coefficients, confidence_threshold, saturation")
      ->required();
  std::string layouts;
  for (const std::string& name : layout_names()) layouts += (layouts.empty() ? "" : "|") + name;
  process_command->add_option("-l,--layout", process.layout, "Raw layout: " + layouts)->capture_default_str();
  process_command->add_option("-W,--width", process.width, "Frame width in pixels")->required();
  process_command->add_option("-H,--height", process.height, "Frame height in pixels")->required();
  process_command->add_option("-o,--output", process.output, "Output folder (created if missing)")
      ->capture_default_str();
  process_command->add_flag("--binning", process.binning, "Bin I and Q in 2x2 blocks before the phase stage");
  process_command->add_flag("--ply", process.ply, "Also write a PLY point cloud per frame");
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
      "points_NNNN.ply with --ply. Files appear only when the whole run succeeded.");

  ViewOptions view;
  CLI::App* view_command = add_view_command(app, view);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "tofkern: error: %s (see tofkern --help)\n", e.what());
    return 2;
  }

  try {
    if (*demo_command) run_demo(demo, stdout);
    if (*process_command) run_process(process, stdout);
    if (*view_command) run_view(view, stdout);
  } catch (const ToolError& e) {
    std::fprintf(stderr, "tofkern: error: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tofkern: error: out of memory\n");
    return 1;
  }
  return 0;
}
