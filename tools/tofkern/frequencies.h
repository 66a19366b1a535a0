// The demo of several modulation frequencies: one raw frame per frequency of
// a scene reaching beyond every single frequency's range, unwrapped by the
// multi-frequency road, with and without its filters, against ground truth.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tofkern_cli {

// "80,60" (MHz) -> {80e6, 60e6}; throws ToolError naming what is wrong.
std::vector<double> parse_frequencies(const std::string& list);

struct UnwrapFigures {
  uint64_t pixels = 0;       // of the scene, invalid ones included
  uint64_t valid = 0;        // with a distance
  // Valid, but more than 0.3 m from every point its 2x2 block saw: the wrong
  // wrap counts, or a mix of two surfaces (a flying pixel).
  uint64_t wrong = 0;
  double median_mm = 0, p99_mm = 0;  // distance error of the valid, right pixels
};

struct FrequencyDemoResult {
  double unambiguous_m = 0;
  UnwrapFigures single;      // the first frequency alone, unwrapped by nothing
  UnwrapFigures plain;       // unwrapped, no filters
  UnwrapFigures flying;      // unwrapped, flying pixels marked
  UnwrapFigures smoothed;    // unwrapped, flying pixels marked, smoothed over the frames
  uint64_t frames = 0;
};

struct DemoOptions;

// Renders options.frames noisy frames per frequency (seeds from
// options.seed), prints the figures to `log`, writes the last frame's
// outputs (unwrapped, flying pixels marked, smoothed) into the run folder
// options.output and returns the figures; throws ToolError.
FrequencyDemoResult run_frequency_demo(const DemoOptions& options, const std::vector<double>& frequencies,
                                       std::FILE* log);

}  // namespace tofkern_cli
