// The command line of `tofkern view`.
#include <CLI/CLI.hpp>

#include "view.h"

namespace tofkern_cli {

// Parsing writes straight into `options` through the references bound here, so the object must
// outlive the parse. Nothing is served from here; the caller passes the filled options to
// run_view.
CLI::App* add_view_command(CLI::App& app, ViewOptions& options) {
  CLI::App* command = app.add_subcommand(
      "view",
      "Serve a run folder of `tofkern demo` or `tofkern process` to a browser: the point cloud in 3-D, depth and "
      "confidence images with a readout under the pointer, frame by frame. Serves only the viewer page and the "
      "files the run's manifest (tofkern-run.json) lists, read-only, on 127.0.0.1 unless --bind says otherwise.");
  command->add_option("folder", options.folder, "Run folder (holds tofkern-run.json)")->required();
  // capture_default_str records the value the field holds now, so the help text shows the defaults
  // of ViewOptions and they need no second copy here.
  command->add_option("-p,--port", options.port, "TCP port; 0 takes any free port")->capture_default_str();
  command
      ->add_option("--bind", options.bind,
                   "Address to listen on; anything but loopback lets other machines read the run")
      ->capture_default_str();
  command->add_flag("--open", options.open, "Open the address in the desktop's browser (xdg-open)");
  command->add_option("--quit-after", options.quit_after, "Stop serving after this many seconds (0: never)")
      ->capture_default_str();
  return command;
}

}  // namespace tofkern_cli
