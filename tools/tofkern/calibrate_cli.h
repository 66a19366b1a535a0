// The command line of `tofkern calibrate` and of the demo's calibration
// scenes.
#pragma once

#include <CLI/CLI.hpp>

#include "calibrate.h"

namespace tofkern_cli {

CLI::App* add_calibrate_command(CLI::App& app, CalibrateOptions& options);
// --scene, --poses, --distances, --tilt on the demo command.
void add_scene_options(CLI::App* demo, SceneDemoOptions& options);

}  // namespace tofkern_cli
