#pragma once
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace zelfw::sweep {

// Waits, without polling, until the first program writes "paused" into
// the unit's folder or ends: inotify on the folder, and a pipe the thread
// that runs the program writes to when it has ended.
class PauseWatch {
 public:
  explicit PauseWatch(const std::filesystem::path& unit) : unit_(unit) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    inotify_ = ::inotify_init1(IN_CLOEXEC);
    if (inotify_ < 0 || ::inotify_add_watch(inotify_, unit.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
      throw std::runtime_error("inotify on " + unit.string() + " failed");
  }
  ~PauseWatch() {
    ::close(inotify_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  PauseWatch(const PauseWatch&) = delete;
  PauseWatch& operator=(const PauseWatch&) = delete;

  void Wake() { (void)!::write(wake_[1], "x", 1); }

  // True once "paused" is there while the program still runs; false when
  // it ended first or the time is up.
  bool WaitForPause(const std::atomic<bool>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char events[4096];
    while (!done && !std::filesystem::exists(unit_ / "paused")) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
      if (fds[0].revents & POLLIN) (void)!::read(inotify_, events, sizeof events);
    }
    return !done && std::filesystem::exists(unit_ / "paused");
  }

 private:
  std::filesystem::path unit_;
  int wake_[2] = {-1, -1};
  int inotify_ = -1;
};

}  // namespace zelfw::sweep
