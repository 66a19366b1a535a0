#include "calibrate_cli.h"

namespace tofkern_cli {

CLI::App* add_calibrate_command(CLI::App& app, CalibrateOptions& o) {
  CLI::App* calibrate = app.add_subcommand(
      "calibrate",
      "Measure a camera's calibration from its own recordings: `intrinsics` (focal lengths, principal point and "
      "distortion from a checkerboard seen in the confidence images) or `phase` (phase offset, cyclic error and "
      "gradient across the sensor from a flat wall at several distances covering a turn of phase). The camera "
      "file given with -c is written again with the fitted values to -o.");
  calibrate->add_option("what", o.what, "intrinsics or phase")
      ->required()
      ->check(CLI::IsMember({"intrinsics", "phase"}));
  calibrate->add_option("raw", o.raw, "Raw recordings (whole frames of the layout); phase takes several")->required();
  calibrate->add_option("-c,--camera", o.camera, "Camera description to start from (JSON)")->required();
  calibrate->add_option("-o,--output", o.output,
                        "Camera description to write (may be the -c file); phase writes "
                        "<name>-phase-report.txt and <name>-phase-residuals.png beside it")
      ->required();
  calibrate->add_option("-l,--layout", o.layout, "Raw layout of the recordings")->capture_default_str();
  calibrate->add_option("--board", o.board, "intrinsics: inner corners of the checkerboard, COLUMNSxROWS")
      ->capture_default_str();
  calibrate->add_option("--square", o.square, "intrinsics: side of a square, metres")->capture_default_str();
  calibrate->add_flag("--k3", o.fit_k3, "intrinsics: fit the third radial coefficient too (else 0)");
  calibrate->add_option("--model", o.model, "phase: cyclic error model, indirect, direct or 4-terms")
      ->check(CLI::IsMember({"indirect", "direct", "4-terms"}))
      ->capture_default_str();
  calibrate->add_flag("--no-gradient", o.no_gradient, "phase: fit no gradient across the sensor");
  calibrate->add_option("--distances", o.distances,
                        "phase: the wall's distance from the camera along its axis in each frame, metres, "
                        "comma-separated (measured apart; without them the phase offset is not fitted)");
  return calibrate;
}

void add_scene_options(CLI::App* demo, SceneDemoOptions& o) {
  demo->add_option("--scene", o.scene,
                   "room (the default), or a calibration recording: checkerboard (the board at --poses poses) "
                   "or wall (a flat wall at --distances), written with its camera to the output folder")
      ->check(CLI::IsMember({"room", "checkerboard", "wall"}));
  demo->add_option("--poses", o.poses, "--scene checkerboard: frames, 1 to 200")->capture_default_str();
  demo->add_option("--distances", o.distances,
                   "--scene wall: the wall's distance in each frame, metres, comma-separated (default: 12 from "
                   "0.6 to 7.2 m)");
  demo->add_option("--tilt", o.tilt, "--scene wall: every other frame turned this many degrees, the others back")
      ->check(CLI::Range(0.0, 60.0));
}

}  // namespace tofkern_cli
