#include "stop_signals.h"

#include <signal.h>

#include <csignal>

namespace tofkern_cli {

namespace {

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal) { stop_signal = signal; }

struct sigaction old_int {
}, old_term{};

}  // namespace

StopSignals::StopSignals() {
  stop_signal = 0;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &old_int);
  ::sigaction(SIGTERM, &action, &old_term);
}

StopSignals::~StopSignals() {
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGTERM, &old_term, nullptr);
}

int StopSignals::received() const { return stop_signal; }

int stop_requested() { return stop_signal; }

}  // namespace tofkern_cli
