// `tofkern view`: serves a run folder and the viewer page to a browser.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tofkern_cli {

struct ViewOptions {
  std::string folder;
  int port = 8765;  // 0: any free port
  std::string bind = "127.0.0.1";
  // Host names (or addresses) a request may name besides this machine's own.
  std::vector<std::string> allow_hosts;
  bool open = false;      // start the desktop's browser on the address
  double quit_after = 0;  // seconds; 0 serves until interrupted
};

// The longest --quit-after, in seconds (a year).
constexpr double kMaxQuitAfterSeconds = 365.0 * 24 * 3600;

// The file names a run's manifest lists (run-level and per-frame files), in
// the order they appear; names that are not plain file names of the folder
// are left out. Throws ToolError on a manifest that is not valid JSON.
std::vector<std::string> manifest_file_names(const std::string& manifest_text);

// Adds the `view` subcommand, its options filling `options`.
CLI::App* add_view_command(CLI::App& app, ViewOptions& options);

// Serves `options.folder` until interrupted or `quit_after` has passed,
// printing the address to `log` once it listens. Requests are answered only
// when their Host names this machine or an allowed host, whatever address
// the server listens on. Throws ToolError when the folder is not a run
// folder, the page is not installed or the port is in use.
void run_view(const ViewOptions& options, std::FILE* log);

}  // namespace tofkern_cli
