#include "sim/sim_link_model.h"

#include <algorithm>

#include "platform/base/clock.h"

namespace zelfw::sim {
namespace {

uint64_t TransferUs(uint64_t bytes, uint64_t bytes_per_s) {
  if (bytes == 0 || bytes_per_s == 0) return 0;
  return static_cast<uint64_t>(static_cast<unsigned __int128>(bytes) * 1'000'000 / bytes_per_s);
}

}  // namespace

SimLinkFigures SimLinkConfig::Figures() const {
  SimLinkFigures f = LinkPresetFigures(preset).value_or(SimLinkFigures{});
  if (write_bytes_per_s) f.write_bytes_per_s = *write_bytes_per_s;
  if (read_bytes_per_s) f.read_bytes_per_s = *read_bytes_per_s;
  if (call_latency_us) f.call_latency_us = *call_latency_us;
  return f;
}

SimLinkModel::SimLinkModel(const SimLinkConfig& config)
    : figures_(config.Figures()),
      jitter_percent_(config.jitter_percent),
      stall_every_(config.stall_every),
      stall_ms_(config.stall_ms),
      random_(config.seed),
      costs_nothing_(figures_ == SimLinkFigures{} && (stall_every_ == 0 || stall_ms_ == 0)) {}

void SimLinkModel::CallStarts() {
  // the default link draws no random numbers and touches no clock
  if (costs_nothing_) return;
  CallEnds();
  uint64_t us = Jittered(figures_.call_latency_us);
  if (stall_every_ > 0 && stall_ms_ > 0 && std::uniform_int_distribution<uint32_t>(1, stall_every_)(random_) == 1)
    us += uint64_t{stall_ms_} * 1000;
  spent_us_ += us;
  in_call_ = true;
  call_us_ = us;
  call_started_us_ = GetClock().TickUs();
  slept_in_call_us_ = 0;
}

void SimLinkModel::CallEnds() {
  if (!in_call_) return;
  in_call_ = false;
  const uint64_t now = GetClock().TickUs();
  const uint64_t elapsed = now >= call_started_us_ ? now - call_started_us_ : 0;
  const uint64_t unit_work = elapsed > slept_in_call_us_ ? elapsed - slept_in_call_us_ : 0;
  owed_us_ += static_cast<int64_t>(call_us_ - std::min(call_us_, unit_work));
  Sleep();
}

void SimLinkModel::Transfer(uint64_t written, uint64_t read) {
  if (costs_nothing_) return;
  const uint64_t us = Jittered(TransferUs(written, figures_.write_bytes_per_s) + TransferUs(read, figures_.read_bytes_per_s));
  spent_us_ += us;
  owed_us_ += static_cast<int64_t>(us);
  slept_in_call_us_ += Sleep();
}

uint64_t SimLinkModel::Jittered(uint64_t us) {
  if (jitter_percent_ == 0 || us == 0) return us;
  std::uniform_int_distribution<int64_t> percent(-static_cast<int64_t>(jitter_percent_), jitter_percent_);
  return static_cast<uint64_t>(static_cast<int64_t>(us) * (100 + percent(random_)) / 100);
}

uint64_t SimLinkModel::Sleep() {
  // the clock sleeps whole milliseconds; the rest waits for the next call.
  // What a sleep really took, to the microsecond, is paid off, so that a real
  // clock's overshoot (a sleep of 1 ms often lasts 1.05 ms or more) does not
  // add up over many calls.
  if (owed_us_ < 1000) return 0;
  Clock& clock = GetClock();
  const uint64_t before = clock.TickUs();
  for (uint64_t ms = static_cast<uint64_t>(owed_us_) / 1000; ms > 0;) {
    const auto step = static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX));
    clock.SleepMs(step);
    ms -= step;
  }
  // a clock counting milliseconds in 32 bits wraps once in 49 days: that one
  // sleep then counts for nothing and is slept again
  const uint64_t after = clock.TickUs();
  const uint64_t slept_us = after >= before ? after - before : 0;
  owed_us_ -= static_cast<int64_t>(slept_us);
  return slept_us;
}

}  // namespace zelfw::sim
