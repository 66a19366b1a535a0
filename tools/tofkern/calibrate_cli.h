// The command line of `tofkern calibrate` and of the demo's calibration
// scenes (`tofkern demo --scene checkerboard|wall`).
#pragma once

#include <string>

#include "command_line.h"

namespace tofkern_cli {

Subcommand add_calibrate_command(CLI::App& app);
// The demo with --scene, --poses, --distances and --tilt besides its own
// options: a calibration scene runs instead of the room when asked for.
Subcommand with_calibration_scenes(Subcommand demo, const std::string& program);

}  // namespace tofkern_cli
