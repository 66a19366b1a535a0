// The frames of a process run: workers take frames in order, each reading
// its frame (the reads stay sequential), running it through the road (one
// frame at a time), encoding and staging its files on its own, then
// committing in frame order. A failure stops the frames after it; the frames
// before it are still committed.
#pragma once

#include <cstdint>
#include <vector>

#include "commands.h"
#include "mcap_recording.h"
#include "output.h"
#include "process_plan.h"
#include "road.h"
#include "stop_signals.h"

namespace tofkern_cli {

struct FrameTotals {
  uint64_t committed = 0;        // frames done, those of an earlier run included
  std::vector<StageTime> times;  // summed over the frames of this run
  CodeCounts counts;
};

// Runs frames `first`.. of plan.raw into `out`, and into `mcap` when not
// null. Rethrows the first failure and throws Stopped for a signal, after
// the manifest lists every frame done and the MCAP file holds them.
FrameTotals run_frames(const ProcessOptions& options, ProcessPlan& plan, const Road& road, RunFolder& out,
                       uint64_t first, const StopSignals& signals, McapRecording* mcap = nullptr);

}  // namespace tofkern_cli
