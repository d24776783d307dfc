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

  // The round trip of one remote call (and, now and then, a stall).
  void Call();
  // Bytes the call moved to the unit and from it.
  void Transfer(uint64_t written, uint64_t read);
  // The link's time so far, in microseconds (what is still owed included).
  uint64_t SpentUs() const { return spent_us_; }
  // Whether calls cost anything at all (not the default link).
  bool Timed() const { return !costs_nothing_; }

 private:
  // Spends us on the clock. Time below a millisecond is kept owing and
  // spent once it adds up to whole milliseconds.
  void Spend(uint64_t us);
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
};

}  // namespace zelfw::sim
