// The options of `tofkern calibrate` and of the demo's calibration scenes;
// values the parser cannot judge are usage errors (exit 2).
#include "calibrate_cli.h"

#include <CLI/CLI.hpp>

#include <memory>

#include "calibrate.h"
#include "output.h"

namespace tofkern_cli {

Subcommand add_calibrate_command(CLI::App& app) {
  auto o = std::make_shared<CalibrateOptions>();
  CLI::App* calibrate = app.add_subcommand(
      "calibrate",
      "Measure a camera's calibration from its own recordings: `intrinsics` (focal lengths, principal point and "
      "distortion from a checkerboard seen in the confidence images) or `phase` (phase offset, cyclic error and "
      "gradient across the sensor from a flat wall at several distances covering a turn of phase). The camera "
      "file given with -c is written again with the fitted values to -o.");
  calibrate->add_option("what", o->what, "intrinsics or phase")
      ->required()
      ->check(CLI::IsMember({"intrinsics", "phase"}));
  calibrate->add_option("raw", o->raw, "Raw recordings (whole frames of the layout); phase takes several")
      ->required();
  calibrate->add_option("-c,--camera", o->camera, "Camera description to start from (JSON)")->required();
  calibrate
      ->add_option("-o,--output", o->output,
                   "Camera description to write (may be the -c file); phase writes "
                   "<name>-phase-report.txt and <name>-phase-residuals.png beside it")
      ->required();
  calibrate->add_option("-l,--layout", o->layout, "Raw layout of the recordings")->capture_default_str();
  calibrate->add_option("--board", o->board, "intrinsics: inner corners of the checkerboard, COLUMNSxROWS")
      ->capture_default_str();
  calibrate->add_option("--square", o->square, "intrinsics: side of a square, metres")->capture_default_str();
  calibrate->add_flag("--k3", o->fit_k3, "intrinsics: fit the third radial coefficient too (else 0)");
  calibrate->add_option("--model", o->model, "phase: cyclic error model, indirect, direct or 4-terms")
      ->check(CLI::IsMember({"indirect", "direct", "4-terms"}))
      ->capture_default_str();
  calibrate->add_flag("--no-gradient", o->no_gradient, "phase: fit no gradient across the sensor");
  calibrate->add_option("--distances", o->distances,
                        "phase: the wall's distance from the camera along its axis in each frame, metres, "
                        "comma-separated, measured apart (a tape, a laser meter): required");
  return {calibrate, [o] {
            // Option values the parser cannot judge are usage errors.
            try {
              parse_board(o->board, o->square);
              if (!o->distances.empty()) parse_distances(o->distances);
            } catch (const ToolError& e) {
              throw UsageError(e.what());
            }
            run_calibrate(*o, stdout);
          }};
}

Subcommand with_calibration_scenes(Subcommand demo, const std::string& program) {
  auto o = std::make_shared<SceneDemoOptions>();
  o->program = program;
  CLI::App* command = demo.command;
  command
      ->add_option("--scene", o->scene,
                   "room (the default), or a calibration recording: checkerboard (the board at --poses poses) "
                   "or wall (a flat wall at --distances), written with its camera to the output folder")
      ->check(CLI::IsMember({"room", "checkerboard", "wall"}));
  command->add_option("--poses", o->poses, "--scene checkerboard: frames, 1 to 200")
      ->check(CLI::Range(1, 200))
      ->capture_default_str();
  command->add_option("--distances", o->distances,
                      "--scene wall: the wall's distance in each frame, metres, comma-separated (default: 12 from "
                      "0.6 to 7.2 m)");
  command->add_option("--tilt", o->tilt, "--scene wall: every other frame turned this many degrees, the others back")
      ->check(CLI::Range(0.0, 60.0));
  const auto run_room = demo.run;
  return {command, [o, command, run_room] {
            if (o->scene.empty() || o->scene == "room") return run_room();
            // The demo's own options that a scene uses too.
            o->output = command->get_option("--output")->as<std::string>();
            o->overwrite = command->get_option("--overwrite")->as<bool>();
            const std::string seed = command->get_option("--seed")->as<std::string>();
            if (!seed.empty()) o->seed = parse_unsigned(seed, "--seed");
            if (!o->distances.empty()) {
              try {
                parse_distances(o->distances);
              } catch (const ToolError& e) {
                throw UsageError(e.what());
              }
            }
            run_scene_demo(*o, stdout);
          }};
}

}  // namespace tofkern_cli
