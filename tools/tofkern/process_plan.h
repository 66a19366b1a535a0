// The plan of a process run, made before its output folder is touched: the
// command line checked, the camera read, the raw frames measured, the memory
// and the frames in flight worked out, the manifest's header filled in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "camera.h"
#include "commands.h"
#include "mcap_recording.h"
#include "raw_source.h"
#include "road.h"

namespace tofkern_cli {

// The checks of the command line alone; throws UsageError.
void check_process_options(const ProcessOptions& options);

struct ProcessPlan {
  Layout layout;
  Camera camera;
  uint64_t width = 0, height = 0;  // of the frames and of every output (binning keeps the size)
  uint64_t frame_bytes = 0;        // of one frame of the run: a raw frame per frequency
  std::unique_ptr<RawSource> raw;
  uint64_t frames = 0;  // 0 while a stream's length is unknown
  unsigned requested_threads = 1;
  unsigned threads = 1;           // frames in flight: as asked, within the memory
  bool vertices = false;          // whether the road keeps x and y (or z alone)
  nlohmann::ordered_json header;  // of the manifest: inputs, camera, options
  McapPlan mcap;                  // mcap.file empty: no MCAP file
};

// Throws ToolError when an input is wrong or the run cannot fit in memory.
ProcessPlan plan_process(const ProcessOptions& options);

// The file names a run of `frames` frames may write (frames beyond 10000
// left out): a folder holding one of them without a manifest holds another
// run.
std::vector<std::string> process_names(uint64_t frames);

}  // namespace tofkern_cli
