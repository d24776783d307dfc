/*
 * Turns stop signals into one process-wide flag that is polled. The first signal sets it and
 * writes a byte to the descriptor, if one was given. Restoring the default signals leaves the flag
 * set, so a later run has to clear it.
 */
#include "platform/base/stop_request.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace zelfw {
namespace {

// lock-free, so that a signal handler may set it
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<int> g_notify_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnStopSignal(int signal) {
  // A flag set by RequestStop counts too: the first signal after it already gets the default
  // action.
  if (g_stop.load(std::memory_order_relaxed)) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    // The raised signal is blocked while its own handler runs, so it takes effect on this return.
    return;
  }
  g_stop.store(true, std::memory_order_relaxed);
  if (const int fd = g_notify_fd.load(std::memory_order_relaxed); fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
}

}  // namespace

void RequestStop() { g_stop.store(true, std::memory_order_relaxed); }
bool StopRequested() { return g_stop.load(std::memory_order_relaxed); }
void ClearStopRequest() { g_stop.store(false, std::memory_order_relaxed); }

void StopAtSafePointOnSignals(int notify_fd) {
  g_notify_fd.store(notify_fd, std::memory_order_relaxed);
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  for (int signal : kStopSignals) ::sigaction(signal, &stop, nullptr);
}

void RestoreDefaultSignals() {
  for (int signal : kStopSignals) ::signal(signal, SIG_DFL);
  g_notify_fd.store(-1, std::memory_order_relaxed);
}

}  // namespace zelfw
