#include "frame_loop.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "command_steps.h"
#include "frame_encoder.h"

namespace tofkern_cli {

namespace {

// Progress on standard error: a bar on a terminal, else with --progress one
// line per tenth of the frames.
class Progress {
 public:
  Progress(const ProcessOptions& options, uint64_t frames, uint64_t first)
      : bar_(options.verbosity > 0 && ::isatty(::fileno(stderr))),
        lines_(options.verbosity > 0 && options.progress && frames),
        frames_(frames),
        first_(first),
        started_(std::chrono::steady_clock::now()) {}
  ~Progress() {
    if (bar_ && shown_) std::fprintf(stderr, "\n");
  }

  void report(uint64_t done_total) {
    const uint64_t done = done_total - first_;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    if (bar_) {
      shown_ = true;
      if (frames_) {
        const int filled = static_cast<int>(30 * done_total / frames_);
        std::fprintf(stderr, "\r[%.*s%*s] %llu/%llu frames, %.1f frames/s, %.0f s left ", filled,
                     "##############################", 30 - filled, "", static_cast<unsigned long long>(done_total),
                     static_cast<unsigned long long>(frames_), rate,
                     rate > 0 ? static_cast<double>(frames_ - done_total) / rate : 0.0);
      } else {
        std::fprintf(stderr, "\r%llu frames, %.1f frames/s ", static_cast<unsigned long long>(done_total), rate);
      }
    } else if (lines_) {
      const uint64_t tenth = 10 * done / (frames_ - first_);
      if (tenth > last_tenth_) {
        last_tenth_ = tenth;
        std::fprintf(stderr, "%llu%%: %llu/%llu frames, %.1f frames/s\n", static_cast<unsigned long long>(10 * tenth),
                     static_cast<unsigned long long>(done_total), static_cast<unsigned long long>(frames_), rate);
      }
    }
  }

 private:
  bool bar_, lines_, shown_ = false;
  uint64_t frames_, first_, last_tenth_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

FrameTotals run_frames(const ProcessOptions& options, ProcessPlan& plan, const Road& road, RunFolder& out,
                       uint64_t first, const StopSignals& signals, McapRecording* mcap) {
  RawSource& raw = *plan.raw;
  // The reads have a lock of their own: a worker waiting for a stream's next
  // frame holds up no commit of the frames before it.
  std::mutex mutex, read_mutex, road_mutex;
  std::condition_variable turn;
  uint64_t next_read = first, next_commit = first;
  std::atomic<uint64_t> end{plan.frames ? plan.frames : std::numeric_limits<uint64_t>::max()};
  std::atomic<uint64_t> failed_at{std::numeric_limits<uint64_t>::max()};
  std::exception_ptr error;
  FrameTotals totals;
  totals.committed = first;
  Progress progress(options, plan.frames, first);

  auto worker = [&]() {
    std::vector<RunFolder::Staged> staged;
    uint64_t f = 0;
    try {
      FramePlanes planes = road.make_planes();
      std::vector<uint8_t> frame(plan.frame_bytes);
      FrameEncoder encoder(options, plan.width, plan.height, plan.camera.intrinsics);
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(read_mutex);
          if (signals.received() || next_read >= end || next_read > failed_at) return;
          f = next_read;
          if (!raw.read(frame.data(), f)) {
            end = f;
            return;
          }
          ++next_read;
        }
        std::vector<StageTime> times;
        {
          // One frame at a time through the road, which spreads each frame
          // over its own threads; reading, encoding and writing of other
          // frames go on meanwhile.
          std::lock_guard<std::mutex> lock(road_mutex);
          road.run(frame.data(), plan.layout, planes, &times);
        }
        const CodeCounts c = count_codes(planes.phase.data(), plan.width * plan.height);
        encoder.encode(planes, f, [&](const char* role, const std::string& name, std::string bytes) {
          staged.push_back(out.stage_file(role, name, bytes));
        });
        McapRecording::Frame messages;
        if (mcap) messages = mcap->encode(f, planes, encoder.rectified());
        std::unique_lock<std::mutex> lock(mutex);
        turn.wait(lock, [&] { return next_commit == f || f > failed_at; });
        if (f > failed_at) {
          RunFolder::discard(staged);
          return;
        }
        out.commit_frame(f, staged);
        if (mcap) mcap->write(std::move(messages));
        totals.committed = ++next_commit;
        if (totals.times.empty())
          totals.times = times;
        else
          for (size_t s = 0; s < times.size() && s < totals.times.size(); ++s)
            totals.times[s].milliseconds += times[s].milliseconds;
        add_counts(totals.counts, c);
        progress.report(totals.committed);
        turn.notify_all();
      }
    } catch (...) {
      RunFolder::discard(staged);
      std::lock_guard<std::mutex> lock(mutex);
      if (f <= failed_at) {
        failed_at = f;
        error = std::current_exception();
      }
      turn.notify_all();
    }
  };
  std::vector<std::thread> pool;
  try {
    for (unsigned t = 1; t < plan.threads; ++t) pool.emplace_back(worker);
  } catch (const std::system_error&) {
    // fewer threads than asked for: the pool works with those it has
  }
  worker();
  for (std::thread& t : pool) t.join();

  if (error || signals.received()) {
    // The recording of the frames done is complete too.
    if (mcap) {
      try {
        mcap->finish(out, options.verbosity > 0 ? stdout : nullptr);
      } catch (const ToolError&) {
        // the error being reported comes first
      }
    }
    if (out.manifest_pending()) {
      try {
        out.write_manifest(false);
      } catch (const ToolError&) {
        // the error being reported already says what went wrong
      }
    }
  }
  if (error) std::rethrow_exception(error);
  if (signals.received() && totals.committed < end) throw Stopped{signals.received(), totals.committed, plan.frames};
  return totals;
}

}  // namespace tofkern_cli
