#pragma once
// Time remaining of a run: the work still to come (remote calls, bytes to
// write, bytes to read back) priced at what the link has cost lately. Every
// remote call is noted with its bytes and the clock ticks it took; over a
// sliding window the calls without payload give the latency per call, the
// writes and reads what a byte costs beyond that. The estimate is offered
// only once it has settled.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace zelfw {

struct TimeRemaining {
  uint64_t ms = 0;
  uint64_t seconds = 0;      // rounded up
  uint64_t bytes_per_s = 0;  // bytes written to the unit over the window
};

// The work of a run from its plan, counted as the link sees it.
struct RunWork {
  uint64_t calls = 0;
  uint64_t written = 0;
  uint64_t read = 0;
};

class TimeRemainingEstimator {
 public:
  // Starts an estimate of work, at now_ms.
  void Begin(const RunWork& work, uint32_t now_ms);
  void End();
  bool Running() const { return running_; }
  // One remote call, from start_ms to end_ms.
  void NoteCall(uint32_t start_ms, uint32_t end_ms, uint64_t written, uint64_t read);
  // The estimate at now_ms, once settled; nothing before.
  std::optional<TimeRemaining> Estimate(uint32_t now_ms) const;

 private:
  struct Bucket {
    uint32_t start_ms = 0;
    uint64_t plain_calls = 0, plain_ms = 0;
    uint64_t write_calls = 0, write_bytes = 0, write_ms = 0;
    uint64_t read_calls = 0, read_bytes = 0, read_ms = 0;
  };
  Bucket& Current(uint32_t now_ms);

  bool running_ = false;
  RunWork planned_;
  RunWork done_;
  uint32_t begin_ms_ = 0;
  std::deque<Bucket> window_;
};

// The run's estimate, shared by the engine (which notes its calls) and the
// front ends (which show it). All of them lock.
void BeginRunTimeEstimate(const RunWork& work);
void EndRunTimeEstimate();
void NoteRemoteCallTime(uint32_t start_ms, uint32_t end_ms, uint64_t written, uint64_t read);
std::optional<TimeRemaining> CurrentTimeRemaining();

}  // namespace zelfw
