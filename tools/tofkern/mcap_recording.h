// A run's frames as a ROS 2 recording in one MCAP file (`--mcap FILE`).
// Per frame, all stamped alike (topics under the prefix, default /tofkern):
//
//   <prefix>/depth/image_raw         sensor_msgs/msg/Image, depth along the optical axis:
//                                    32FC1 metres, NaN where invalid (REP 117), or
//                                    16UC1 millimetres, 0 where invalid (REP 118)
//   <prefix>/depth/camera_info       sensor_msgs/msg/CameraInfo, plumb_bob: the camera's
//                                    K and distortion, R = I, P = [K | 0]
//   <prefix>/confidence/image_raw    sensor_msgs/msg/Image, mono16
//   <prefix>/confidence/camera_info  the same CameraInfo
//   <prefix>/points                  sensor_msgs/msg/PointCloud2, organised height x width,
//                                    x y z float32 (metres, NaN where invalid) and
//                                    confidence uint16 at offset 12, 16 bytes a point
// and with rectified depth:
//   <prefix>/depth_rect/image_rect   the depth on the distortion-free pinhole grid
//   <prefix>/depth_rect/camera_info  its CameraInfo: the same K, D = 0
//
// Each frame is one chunk. The file is written under a temporary name in its
// folder and renamed into place by finish(): a run stopped by a signal or an
// error still finishes the file with the frames done. A run that is killed
// leaves the temporary file, whose finished chunks (a frame each) a
// streaming reader still reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera.h"
#include "mcap_writer.h"
#include "output.h"
#include "road.h"
#include "ros_messages.h"
#include "sha256.h"

namespace tofkern_cli {

struct McapOptions {
  std::string file;  // empty: no MCAP file
  std::string topic_prefix = "/tofkern";
  std::string frame_id = "tofkern_optical_frame";
  std::string depth_encoding = "32FC1";  // or 16UC1
  std::string compression = "zstd";      // lz4, none
  // Stamps: frame k at start + k * period (seconds, decimal), or the k-th
  // line of a stamps file (seconds since the epoch, one per frame).
  std::string period = "0.1", start = "0", stamps;
};

// The options checked, the stamps read: what a recording is made from.
struct McapPlan {
  std::string file, topic_prefix, frame_id;
  bool millimetres = false;
  mcap::Compression compression = mcap::Compression::zstd;
  uint64_t period_ns = 0, start_ns = 0;
  std::vector<uint64_t> stamps_ns;  // from the stamps file, else empty
  bool rectified = false;
  // Nanoseconds of frame `index`; throws ToolError past the stamps file.
  uint64_t stamp(uint64_t index) const;
};

// The options' values alone (the file's name, encodings, prefix, frame_id,
// stamp times); throws UsageError.
void check_mcap_options(const McapOptions& options);

// Checks every MCAP option and the file's folder before anything is
// created; `frames` (0: not known yet) must each have a stamp. `inputs` are
// files the run reads, which the MCAP file must not replace; the file's
// folder must exist unless it is `run_folder`, which the run creates.
// Throws ToolError.
McapPlan plan_mcap(const McapOptions& options, uint64_t frames, const std::vector<std::string>& inputs,
                   const std::string& run_folder);

// Seconds in decimal ("12", "0.033", "1700000000.5") as nanoseconds, exactly;
// throws ToolError naming `what`.
uint64_t parse_seconds(const std::string& text, const std::string& what);

class McapRecording {
 public:
  // Creates the temporary file and writes the schemas and channels.
  McapRecording(const McapPlan& plan, const Camera& camera, uint64_t width, uint64_t height);
  McapRecording(const McapRecording&) = delete;
  McapRecording& operator=(const McapRecording&) = delete;
  // Without finish(), removes the temporary file.
  ~McapRecording();

  // One frame's messages, serialised into a chunk of their own and
  // compressed; safe to call from several threads. `planes` must hold
  // vertices; `rectified` (metres, NaN where empty) only with a rectified
  // plan.
  struct Frame {
    uint64_t index = 0;
    mcap::Chunk chunk;
  };
  Frame encode(uint64_t index, const FramePlanes& planes, const float* rectified) const;
  // Adds the frame's chunk to the file; frames in index order, one thread at
  // a time.
  void write(Frame&& frame);
  // Completes the file and moves it into place: a file in the run folder
  // through `out` (listed in its manifest, replacing an earlier run's file of
  // that name), any other by renaming it. Says where it went on `log` (when
  // not null). Again: nothing more.
  void finish(RunFolder& out, std::FILE* log);
  uint64_t frames() const { return frames_; }

 private:
  void sink(const uint8_t* data, size_t bytes);

  McapPlan plan_;
  uint64_t width_, height_;
  ros::CameraInfo info_, rectified_info_;
  std::string temporary_;
  int fd_ = -1;
  Sha256 sha_;
  std::unique_ptr<mcap::Writer> writer_;
  uint16_t depth_ = 0, depth_info_ = 0, confidence_ = 0, confidence_info_ = 0, points_ = 0, rect_ = 0, rect_info_ = 0;
  uint64_t frames_ = 0;
  bool finished_ = false;
};

}  // namespace tofkern_cli
