// SIGINT and SIGTERM during a run: they ask the run to stop at its next
// safe point (between two frames, before the files of a demo are renamed
// into place) instead of ending the process in the middle of a write.
#pragma once

namespace tofkern_cli {

// While one lives, SIGINT and SIGTERM only record that they came; the
// previous handlers come back when it goes. One at a time per process.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // The signal that asked to stop, 0 while none has.
  int received() const;
};

// The same, for code that holds no StopSignals (0 when none is installed).
int stop_requested();

}  // namespace tofkern_cli
