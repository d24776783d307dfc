#pragma once
// How long the unit's link takes: a round trip per remote call and the bytes
// at the link's write and read rates, with optional seeded jitter and stalls.
// The time is spent on the program's clock, so a run on the instant clock
// takes no real time while its clock advances as the link says.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/base/link_presets.h"

namespace zelfw::sim {

using SimLinkFigures = LinkFigures;

struct SimLinkConfig {
  std::string preset = "none";
  // each overrides the preset's figure
  std::optional<uint64_t> write_bytes_per_s;
  std::optional<uint64_t> read_bytes_per_s;
  std::optional<uint32_t> call_latency_us;
  // every call's time is scaled by a factor drawn evenly from
  // [1 - jitter/100, 1 + jitter/100]
  uint32_t jitter_percent = 0;
  // a call stalls for stall_ms with a chance of 1 in stall_every (0: never)
  uint32_t stall_every = 0;
  uint32_t stall_ms = 0;
  uint64_t seed = 1;

  bool operator==(const SimLinkConfig&) const = default;
  // The preset with the keys that override it.
  SimLinkFigures Figures() const;
};

class SimLinkModel {
 public:
  explicit SimLinkModel(const SimLinkConfig& config);

  // A remote call reaches the unit: its round trip (and, now and then, a
  // stall) is owed from now and paid when the call ends, less the time the
  // simulated unit itself took to answer it, which a real unit spends
  // within the round trip. A call that never ends (a crash) pays nothing.
  void CallStarts();
  // The call in progress, if any, has its answer: pays what it still owes.
  void CallEnds();
  // Bytes the call moved to the unit and from it, paid at once.
  void Transfer(uint64_t written, uint64_t read);
  // The link's time so far, in microseconds (what is still owed included).
  uint64_t SpentUs() const { return spent_us_; }
  // Whether calls cost anything at all (not the default link).
  bool Timed() const { return !costs_nothing_; }

 private:
  // Sleeps what is owed on the clock and answers what the sleep took. Time
  // below a millisecond is kept owing and slept once it adds up to whole
  // milliseconds.
  uint64_t Sleep();
  uint64_t Jittered(uint64_t us);

  SimLinkFigures figures_;
  uint32_t jitter_percent_;
  uint32_t stall_every_;
  uint32_t stall_ms_;
  std::mt19937_64 random_;
  bool costs_nothing_;
  uint64_t spent_us_ = 0;
  // below zero when sleeps took longer than asked
  int64_t owed_us_ = 0;
  // the call in progress: its round trip, when it started, and what the
  // clock has slept for it since (its bytes), which is not the unit's work
  bool in_call_ = false;
  uint64_t call_us_ = 0;
  uint64_t call_started_us_ = 0;
  uint64_t slept_in_call_us_ = 0;
};

// Ends the link's part of one remote call when the call returns, whichever
// way it returns.
class SimLinkCall {
 public:
  explicit SimLinkCall(SimLinkModel& model) : model_(model) {}
  ~SimLinkCall() { model_.CallEnds(); }
  SimLinkCall(const SimLinkCall&) = delete;
  SimLinkCall& operator=(const SimLinkCall&) = delete;

 private:
  SimLinkModel& model_;
};

}  // namespace zelfw::sim
