#include "platform/output/time_remaining.h"

#include <algorithm>
#include <cmath>

#include "platform/base/clock.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

// ten buckets of a second: long enough to even out a stall, short enough
// to follow a link that changes its pace
constexpr uint32_t kBucketMs = 1000;
constexpr size_t kWindowBuckets = 10;
// settled: this much of the run seen, and enough calls to price them
constexpr uint32_t kSettleMs = 3000;
constexpr uint64_t kSettleCalls = 100;
// before the first read-back the read rate is a guess from the kind of link:
// USB mass storage (a round trip near a millisecond) reads some 1.4 times
// faster than it writes (25-35 MB/s against 30-42 MB/s), device-protocol
// links to slow flash (round trips of several milliseconds) about twice
constexpr double kStorageReadFasterThanWrite = 1.4;
constexpr double kDeviceReadFasterThanWrite = 2.0;
constexpr double kDeviceLinkLatencyMs = 3.0;
// the front ends are told at most this often
constexpr uint32_t kTellEveryMs = 1000;

}  // namespace

void TimeRemainingEstimator::Begin(const RunWork& work, uint32_t now_ms) {
  running_ = true;
  planned_ = work;
  done_ = {};
  begin_ms_ = now_ms;
  window_.clear();
}

void TimeRemainingEstimator::End() {
  running_ = false;
  window_.clear();
}

TimeRemainingEstimator::Bucket& TimeRemainingEstimator::Current(uint32_t now_ms) {
  if (window_.empty() || static_cast<uint32_t>(now_ms - window_.back().start_ms) >= kBucketMs) {
    window_.push_back({now_ms});
    while (window_.size() > kWindowBuckets) window_.pop_front();
  }
  return window_.back();
}

void TimeRemainingEstimator::NoteCall(uint32_t start_ms, uint32_t end_ms, uint64_t written, uint64_t read) {
  if (!running_) return;
  const uint32_t took = end_ms - start_ms;
  ++done_.calls;
  done_.written += written;
  done_.read += read;
  Bucket& b = Current(end_ms);
  if (written > 0) {
    ++b.write_calls;
    b.write_bytes += written;
    b.write_ms += took;
  } else if (read > 0) {
    ++b.read_calls;
    b.read_bytes += read;
    b.read_ms += took;
  } else {
    ++b.plain_calls;
    b.plain_ms += took;
  }
}

std::optional<TimeRemaining> TimeRemainingEstimator::Estimate(uint32_t now_ms) const {
  if (!running_ || window_.empty()) return std::nullopt;
  Bucket sum;
  for (const Bucket& b : window_) {
    sum.plain_calls += b.plain_calls, sum.plain_ms += b.plain_ms;
    sum.write_calls += b.write_calls, sum.write_bytes += b.write_bytes, sum.write_ms += b.write_ms;
    sum.read_calls += b.read_calls, sum.read_bytes += b.read_bytes, sum.read_ms += b.read_ms;
  }
  const uint64_t calls = sum.plain_calls + sum.write_calls + sum.read_calls;
  if (static_cast<uint32_t>(now_ms - begin_ms_) < kSettleMs || done_.calls < kSettleCalls || calls == 0)
    return std::nullopt;
  const uint64_t window_ms = sum.plain_ms + sum.write_ms + sum.read_ms;
  // the round trip: from the calls without payload, or failing those from
  // all of them (a link that only moves bytes)
  const double latency_ms = sum.plain_calls > 0 ? double(sum.plain_ms) / double(sum.plain_calls) : 0.0;
  auto per_byte = [&](uint64_t ms, uint64_t n, uint64_t bytes) {
    if (bytes == 0) return 0.0;
    return std::max(0.0, double(ms) - double(n) * latency_ms) / double(bytes);
  };
  const double write_ms_per_byte = per_byte(sum.write_ms, sum.write_calls, sum.write_bytes);
  const double read_faster =
      latency_ms >= kDeviceLinkLatencyMs ? kDeviceReadFasterThanWrite : kStorageReadFasterThanWrite;
  const double read_ms_per_byte = sum.read_bytes > 0 ? per_byte(sum.read_ms, sum.read_calls, sum.read_bytes)
                                                     : write_ms_per_byte / read_faster;
  auto left = [](uint64_t planned, uint64_t done) { return planned > done ? double(planned - done) : 0.0; };
  const double ms = left(planned_.calls, done_.calls) * latency_ms +
                    left(planned_.written, done_.written) * write_ms_per_byte +
                    left(planned_.read, done_.read) * read_ms_per_byte;
  TimeRemaining out;
  out.ms = static_cast<uint64_t>(ms);
  out.seconds = static_cast<uint64_t>(std::ceil(ms / 1000.0));
  // the speed the user sees: the package's bytes onto the unit, as the bar counts them
  out.bytes_per_s = window_ms == 0 ? 0 : sum.write_bytes * 1000 / window_ms;
  return out;
}

namespace {

std::mutex g_mu;
TimeRemainingEstimator g_estimator;
uint32_t g_told_ms = 0;

}  // namespace

void BeginRunTimeEstimate(const RunWork& work) {
  std::lock_guard lock(g_mu);
  g_estimator.Begin(work, GetClock().TickMs());
  g_told_ms = GetClock().TickMs();
}

void EndRunTimeEstimate() {
  std::lock_guard lock(g_mu);
  g_estimator.End();
}

void NoteRemoteCallTime(uint32_t start_ms, uint32_t end_ms, uint64_t written, uint64_t read) {
  std::optional<TimeRemaining> tell;
  {
    std::lock_guard lock(g_mu);
    if (!g_estimator.Running()) return;
    g_estimator.NoteCall(start_ms, end_ms, written, read);
    if (static_cast<uint32_t>(end_ms - g_told_ms) < kTellEveryMs) return;
    tell = g_estimator.Estimate(end_ms);
    if (!tell) return;
    g_told_ms = end_ms;
  }
  if (OutputSink* sink = GetOutputSink()) sink->OnTimeRemaining(*tell);
}

std::optional<TimeRemaining> CurrentTimeRemaining() {
  std::lock_guard lock(g_mu);
  return g_estimator.Estimate(GetClock().TickMs());
}

}  // namespace zelfw
