// The command-line options of the MCAP output, the same for `demo` and
// `process` (CLI11; main.cpp alone includes this).
#pragma once

#include <CLI/CLI.hpp>

#include "mcap_recording.h"

namespace tofkern_cli {

inline void add_mcap_options(CLI::App* command, McapOptions& o) {
  command->add_option("--mcap", o.file,
                      "Also write the frames as a ROS 2 recording in MCAP: depth and confidence images, their "
                      "camera_info, an organised PointCloud2 (and the rectified depth with --rectify)");
  command
      ->add_option("--mcap-depth", o.depth_encoding,
                   "Depth image encoding: 32FC1 (metres, NaN where invalid) or 16UC1 (millimetres, 0 where "
                   "invalid)")
      ->capture_default_str();
  command->add_option("--mcap-compression", o.compression, "Chunk compression: zstd, lz4 or none")
      ->capture_default_str();
  command->add_option("--topic-prefix", o.topic_prefix, "Namespace of the MCAP topics")->capture_default_str();
  command->add_option("--frame-id", o.frame_id, "frame_id of every message header")->capture_default_str();
  command->add_option("--stamp-start", o.start, "Header stamp of the first frame, seconds since the epoch")
      ->capture_default_str();
  command->add_option("--stamp-period", o.period, "Seconds from one frame's stamp to the next")->capture_default_str();
  command->add_option("--stamps", o.stamps,
                      "A text file of the recording's stamps, one line per frame in seconds since the epoch "
                      "(in place of --stamp-start and --stamp-period)");
}

}  // namespace tofkern_cli
