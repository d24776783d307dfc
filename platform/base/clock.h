#pragma once
// Every wait and tick of the engine goes through the process-wide Clock, so
// tests can replace it with a fake that advances instantly.
#include <cstdint>

namespace zelfw {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void SleepMs(uint32_t ms) = 0;
  // Milliseconds since an arbitrary start, wrapping like GetTickCount.
  virtual uint32_t TickMs() = 0;
  // Microseconds since an arbitrary start, for measuring what a sleep really
  // took; a clock that only counts milliseconds answers those.
  virtual uint64_t TickUs() { return uint64_t{TickMs()} * 1000; }
};

// The clock in use; the real one unless a test installed another.
Clock& GetClock();
// Installs a clock (nullptr restores the real one). Not thread-safe: call
// before the worker starts.
void SetClock(Clock* clock);

// A clock for tests: sleeping advances the time at once.
class FakeClock : public Clock {
 public:
  void SleepMs(uint32_t ms) override {
    now_ += ms;
    slept_ += ms;
    ++sleeps_;
  }
  uint32_t TickMs() override { return now_; }
  void Advance(uint32_t ms) { now_ += ms; }
  uint64_t slept_ms() const { return slept_; }
  uint64_t sleeps() const { return sleeps_; }

 private:
  uint32_t now_ = 0;
  uint64_t slept_ = 0;
  uint64_t sleeps_ = 0;
};

// Installs a clock for the lifetime of a scope.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) { SetClock(&c); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace zelfw
