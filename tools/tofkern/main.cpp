// tofkern: the command-line tool of the library.
//
//   tofkern demo      a synthetic camera and scene with ground truth, through
//                     the whole road of one frame
//   tofkern process   raw captures in any layout the library decodes
//   tofkern view      a run folder in the browser
//   tofkern calibrate a camera's calibration from its recordings
//
// Exit status: 0 done; 2 a command line that is wrong in itself (the parser's
// errors, an option's value, options that exclude each other); 1 a failure
// while running (an input, the disk, the memory); 128 + the signal that
// stopped a run.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "calibrate_cli.h"
#include "command_line.h"
#include "commands.h"
#include "output.h"
#include "view.h"

int main(int argc, char** argv) {
  using namespace tofkern_cli;
  CLI::App app{"tofkern: time-of-flight depth from raw sensor frames, with the tofkern library.", "tofkern"};
  app.require_subcommand(1);
  app.set_version_flag("--version", tool_version());

  // The subcommands, in the order --help lists them.
  ViewOptions view;
  const std::vector<Subcommand> subcommands = {
      with_calibration_scenes(add_demo_command(app, argv[0]), argv[0]),
      add_process_command(app),
      {add_view_command(app, view), [&view] { run_view(view, stdout); }},
      add_calibrate_command(app),
  };

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const std::string unknown = unknown_word(app, std::vector<std::string>(argv + 1, argv + argc));
    std::fprintf(stderr, "tofkern: error: %s (see tofkern --help)\n", unknown.empty() ? e.what() : unknown.c_str());
    return 2;
  }

  try {
    for (const Subcommand& s : subcommands)
      if (*s.command) s.run();
  } catch (const Stopped& s) {
    if (s.expected > 0)
      std::fprintf(stderr, "tofkern: stopped after %llu of %llu frames; rerun with --resume\n",
                   static_cast<unsigned long long>(s.done), static_cast<unsigned long long>(s.expected));
    else if (s.done > 0)  // frames from standard input: their number was not known
      std::fprintf(stderr, "tofkern: stopped after %llu frames\n", static_cast<unsigned long long>(s.done));
    else
      std::fprintf(stderr, "tofkern: stopped before the first frame\n");
    return 128 + s.signal;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tofkern: error: %s (see tofkern --help)\n", e.what());
    return 2;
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
