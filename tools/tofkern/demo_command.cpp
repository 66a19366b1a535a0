// The command line of `tofkern demo`.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "command_line.h"
#include "commands.h"
#include "frequencies.h"
#include "mcap_options.h"
#include "output.h"

namespace tofkern_cli {

namespace {

struct DemoLine {
  DemoOptions options;
  std::string seed, frames;  // checked by the tool's own rules, not the parser's
  bool quiet = false;
};

}  // namespace

Subcommand add_demo_command(CLI::App& app, const std::string& program) {
  auto line = std::make_shared<DemoLine>();
  DemoOptions& o = line->options;
  CLI::App* command = app.add_subcommand(
      "demo",
      "Build a synthetic 640x480 ToF camera and scene with known ground truth, run one frame through the "
      "library (decoding, optional binning, phase and confidence, cyclic error and parallax correction, "
      "vertices) and write a colour-mapped depth PNG, a confidence PNG, a PLY point cloud and a rendering "
      "of it; print the time of each stage, the pixels per invalid-pixel code and the depth error against "
      "the ground truth with and without the corrections.");
  command->add_option("-o,--output", o.output, "Output folder (created if missing)")->capture_default_str();
  command->add_flag("--binning", o.binning, "Bin I and Q in 2x2 blocks before the phase stage");
  command->add_flag("--save-raw", o.save_raw,
                    "Also write the synthetic raw frame (frame.raw, generic layout) and its camera "
                    "description (camera.json), for `tofkern process`");
  command->add_option("--seed", line->seed, "Seed of the sensor noise, 0 to 18446744073709551615 (default 1)")
      ->type_name("INT");
  command->add_flag("--overwrite", o.overwrite,
                    "Replace another run's results in the output folder (an earlier demo is always replaced); "
                    "the earlier files stay until the demo is complete");
  command->add_option("--png-compression", o.png_compression, "PNG compression level, 0 (none) to 9")
      ->check(CLI::Range(0, 9))
      ->capture_default_str();
  command->add_option("--frequencies", o.frequencies,
                      "Two or three modulation frequencies in MHz (e.g. 80,60): one raw frame of each from a "
                      "room reaching beyond every single frequency's range, unwrapped together, with and "
                      "without the flying-pixel and temporal filters, against the ground truth");
  command
      ->add_option("--frames", line->frames, "With --frequencies: noisy frames to smooth over, 1 to 1000 (default 8)")
      ->type_name("INT");
  command->add_flag("-q,--quiet", line->quiet, "Print errors only");
  add_mcap_options(command, o.mcap);

  o.program = program;
  return {command, [line] {
            DemoOptions& o = line->options;
            if (!line->seed.empty()) o.seed = parse_unsigned(line->seed, "--seed");
            if (!line->frames.empty()) o.frames = parse_count(line->frames, "--frames", 1000);
            std::vector<double> frequencies;
            if (!o.frequencies.empty() && !o.mcap.file.empty())
              throw UsageError("--mcap records the demo of one frequency: leave out --frequencies");
            if (!o.frequencies.empty()) {
              try {
                frequencies = parse_frequencies(o.frequencies);
              } catch (const ToolError& e) {
                throw UsageError(e.what());
              }
            }
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> silent(nullptr, std::fclose);
            if (line->quiet) {
              silent.reset(std::fopen("/dev/null", "w"));
              if (!silent) throw ToolError("cannot open /dev/null");
            }
            std::FILE* log = line->quiet ? silent.get() : stdout;
            if (frequencies.empty())
              run_demo(o, log);
            else
              run_frequency_demo(o, frequencies, log);
          }};
}

}  // namespace tofkern_cli
