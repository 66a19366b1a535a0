// The command line of `tofkern process`.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "command_line.h"
#include "commands.h"
#include "mcap_options.h"
#include "output.h"
#include "road.h"

namespace tofkern_cli {

namespace {

struct ProcessLine {
  ProcessOptions options;
  std::string width, height, threads;  // checked by the tool's own rules, not the parser's
  bool quiet = false;
  int verbose = 0;
};

const char* const kSummary =
    "Turn a raw file of one or more frames into depth and confidence: per frame a 16-bit depth PNG in "
    "millimetres (0 where invalid), a 16-bit confidence PNG and a PNG of each pixel's code; on request an "
    "organised point cloud as PLY (--ply) and PCD (--pcd), float32 depth in metres as .npy (--npy) and TIFF "
    "(--tiff), and colour-mapped depth and confidence PNGs (--preview). Beside them the camera as used "
    "(camera.json), its intrinsics for Open3D and ROS, and tofkern-run.json, the manifest of the run.";

const char* const kFooter =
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
    "Output per frame NNNN: depth_mm_NNNN.png (depth, --depth axial or radial), confidence_NNNN.png,\n"
    "codes_NNNN.png (0 valid, 1 weak, 2 saturated, 3 invalid in a stream, 4 I/Q sentinel, 5 other invalid);\n"
    "points_NNNN.ply with --ply, points_NNNN.pcd with --pcd, depth_NNNN.npy with --npy, depth_NNNN.tiff with\n"
    "--tiff, preview_depth_NNNN.png and preview_confidence_NNNN.png with --preview. Once per run:\n"
    "camera.json, intrinsics_open3d.json, camera_info.yaml. Each frame's files appear complete once the frame\n"
    "is done, and tofkern-run.json lists the inputs, camera, options and every finished file with its SHA-256.\n"
    "One run at a time writes a folder; a run that replaces another keeps the other's files until it is\n"
    "complete. SIGINT or SIGTERM stops the run after the frame in progress; --resume finishes it.\n"
    "\n"
    "Exit status: 0 done, 1 a failure while running, 2 a wrong command line, 128 + the signal when stopped.";

}  // namespace

Subcommand add_process_command(CLI::App& app) {
  auto line = std::make_shared<ProcessLine>();
  ProcessOptions& o = line->options;
  CLI::App* command = app.add_subcommand("process", kSummary);
  command
      ->add_option("raw", o.raw,
                   "Raw file: whole frames of the layout, one after the other; - reads them from standard input")
      ->required();
  command
      ->add_option("-c,--camera", o.camera,
                   "Camera description (JSON, - for standard input): intrinsics, range, light_position, pixel_size, "
                   "optional cyclic_error and gradient_coefficients, confidence_threshold, saturation")
      ->required();
  command->add_option("--calibration", o.calibration,
                      "OpenCV calibration file (cv::FileStorage YAML, JSON or XML with camera_matrix, "
                      "distortion_coefficients, image_width, image_height): its intrinsics replace the camera "
                      "description's, which may then leave them out");
  std::string layouts;
  for (const std::string& name : layout_names()) layouts += (layouts.empty() ? "" : "|") + name;
  command->add_option("-l,--layout", o.layout, "Raw layout: " + layouts)->capture_default_str();
  command
      ->add_option("-W,--width", line->width,
                   "Frame width in pixels (default: the camera's image width; if given, must match it)")
      ->type_name("INT");
  command
      ->add_option("-H,--height", line->height,
                   "Frame height in pixels (default: the camera's image height; if given, must match it)")
      ->type_name("INT");
  command->add_option("-o,--output", o.output, "Output folder (created if missing)")->capture_default_str();
  command->add_flag("--binning", o.binning, "Bin I and Q in 2x2 blocks before the phase stage");
  command
      ->add_option("--depth", o.depth,
                   "Depth along the optical axis (axial) or distance from the optical centre (radial), "
                   "in every depth output")
      ->check(CLI::IsMember({"axial", "radial"}))
      ->capture_default_str();
  command->add_flag("--ply", o.ply,
                    "Also write an organised PLY point cloud per frame (width x height points, invalid ones "
                    "NaN, with confidence)");
  command->add_flag("--pcd", o.pcd, "Also write the organised point cloud as PCD");
  command->add_flag("--npy", o.npy, "Also write float32 depth in metres (NaN where invalid) as .npy");
  command->add_flag("--tiff", o.tiff, "Also write float32 depth in metres (NaN where invalid) as a 32-bit float TIFF");
  command->add_flag("--preview", o.preview, "Also write colour-mapped depth and confidence PNGs per frame, to look at");
  command->add_option("-j,--threads", line->threads, "Frames processed at once (default: every core)")
      ->type_name("INT");
  command->add_flag("--resume", o.resume,
                    "Finish an interrupted run in the output folder: skip the frames its manifest lists as "
                    "done, after checking that the inputs and options are the same");
  command->add_flag("--overwrite", o.overwrite,
                    "Replace another run's results in the output folder; its files stay until this run is "
                    "complete");
  command->add_option("--png-compression", o.png_compression, "PNG compression level, 0 (none) to 9")
      ->check(CLI::Range(0, 9))
      ->capture_default_str();
  command->add_flag("-q,--quiet", line->quiet, "Print errors only");
  command->add_flag("-v,--verbose", line->verbose, "Print more detail");
  command->add_flag("--progress", o.progress,
                    "Report progress once per 10 % of the frames when standard error is not a terminal");
  add_mcap_options(command, o.mcap);
  command->add_flag("--rectify", o.rectify,
                    "Also write the depth re-projected onto the distortion-free pinhole grid of the same camera "
                    "matrix (depth_rect_mm_NNNN.png, .npy with --npy; NaN or 0 where no point lands), with its "
                    "camera_info_rect.yaml and intrinsics_open3d_rect.json: what pinhole consumers such as "
                    "Open3D's create_from_depth_image expect");
  command->footer(kFooter);

  return {command, [line] {
            ProcessOptions& o = line->options;
            if (!line->width.empty()) o.width = parse_count(line->width, "width", 65536);
            if (!line->height.empty()) o.height = parse_count(line->height, "height", 65536);
            if (!line->threads.empty())
              o.threads = static_cast<unsigned>(parse_count(line->threads, "--threads", 1024));
            o.verbosity = line->quiet ? 0 : 1 + (line->verbose > 0 ? 1 : 0);
            run_process(o, stdout);
          }};
}

}  // namespace tofkern_cli
