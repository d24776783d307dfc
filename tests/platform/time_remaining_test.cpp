// The time remaining: the work still to come priced at the latency and the
// per-byte costs the link showed over its last ten seconds, offered only
// once settled, and said in whole minutes or "less than a minute".
#include "platform/output/time_remaining.h"

#include <gtest/gtest.h>

#include "platform/lang/language.h"
#include "platform/output/time_remaining_text.h"
#include "tests/support/testing.h"

namespace zelfw {
namespace {

// A link of exact figures: each call of lat_ms, and per_kb_ms more for each
// 1000 bytes written, half that for each 1000 read.
struct ExactLink {
  TimeRemainingEstimator& estimator;
  uint32_t now = 0;
  uint32_t lat_ms;
  uint32_t per_kb_ms;
  void Plain() { Call(lat_ms, 0, 0); }
  void Write(uint64_t bytes) { Call(lat_ms + uint32_t(bytes / 1000 * per_kb_ms), bytes, 0); }
  void Read(uint64_t bytes) { Call(lat_ms + uint32_t(bytes / 1000 * per_kb_ms / 2), 0, bytes); }
  void Call(uint32_t took, uint64_t written, uint64_t read) {
    estimator.NoteCall(now, now + took, written, read);
    now += took;
  }
};

TEST(TimeRemainingTest, PricesTheWorkLeftAtTheLinksLatencyAndRates) {
  TimeRemainingEstimator estimator;
  estimator.Begin({10'000, 200'000'000, 200'000'000}, 0);
  ExactLink link{estimator, 0, 2, 4};
  // not settled: too few calls, then too short a time
  for (int i = 0; i < 50; ++i) link.Plain();
  EXPECT_FALSE(estimator.Estimate(link.now));
  for (int i = 0; i < 1000; ++i) {
    link.Plain();
    link.Write(100'000);
    link.Read(100'000);
  }
  const std::optional<TimeRemaining> r = estimator.Estimate(link.now);
  ASSERT_TRUE(r);
  // 10,000 - 3,050 calls of 2 ms, 100 MB to write at 0.004 ms a byte and to read at 0.002
  const uint64_t ms = (10'000 - 3'050) * 2 + 100'000'000 * 4 / 1000 + 100'000'000 * 2 / 1000;
  EXPECT_NEAR(double(r->ms), double(ms), 1.0);
  EXPECT_EQ(r->seconds, (ms + 999) / 1000);
  // 100,000 bytes written in each 2 + 402 + 2 + 201 + 2 ms
  EXPECT_NEAR(double(r->bytes_per_s), 100'000.0 * 1000 / 609, 100'000.0 / 609 * 10);
}

TEST(TimeRemainingTest, TheWindowForgetsWhatTheLinkWasTenSecondsAgo) {
  TimeRemainingEstimator estimator;
  estimator.Begin({1'000'000, 0, 0}, 0);
  ExactLink link{estimator, 0, 20, 0};
  for (int i = 0; i < 1000; ++i) link.Plain();  // 20 s at 20 ms a call
  EXPECT_NEAR(double(estimator.Estimate(link.now)->ms), (1'000'000 - 1000) * 20.0, 1.0);
  link.lat_ms = 1;
  for (int i = 0; i < 11'000; ++i) link.Plain();  // 11 s at 1 ms
  EXPECT_NEAR(double(estimator.Estimate(link.now)->ms), (1'000'000 - 12'000) * 1.0, 1.0);
  estimator.End();
  EXPECT_FALSE(estimator.Estimate(link.now));
}

TEST(TimeRemainingTextTest, WholeMinutesRoundedUpAndLessThanAMinuteAtTheEnd) {
  LoadLanguageLibraries(testing::BinDir(), 0x0409);
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "Less than a minute left (3 KB/s)"},
      {60, "Less than a minute left (3 KB/s)"},
      {61, "About 2 minutes left (3 KB/s)"},
      {600, "About 10 minutes left (3 KB/s)"},
      {601, "About 11 minutes left (3 KB/s)"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(TimeRemainingText({seconds * 1000, seconds, 3 * 1024 + 1000}), text) << seconds;
}

}  // namespace
}  // namespace zelfw
