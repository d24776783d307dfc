// The link model of the simulated unit: every call that reaches the unit
// costs its round trip and its bytes at the link's rates, on the program's
// clock, so the fake clock shows exactly the time a run would take.
#include "sim/sim_link_model.h"

#include "sim/sim_config.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw::sim::testing {
namespace {

using zelfw::testing::SimUnitTest;

TEST(SimLinkModelTest, PresetsAndTheKeysThatOverrideThem) {
  SimUnitConfig c = ParseSimUnitConfig("[link]\npreset = USB2-storage\n");
  EXPECT_EQ(c.link.Figures(), (SimLinkFigures{25'000'000, 35'000'000, 1000}));
  c = ParseSimUnitConfig("[link]\nread_rate = 1M\npreset = slow-device\ncall_latency_us = 300\n");
  EXPECT_EQ(c.link.Figures(), (SimLinkFigures{3'000'000, 1u << 20, 300}));
  EXPECT_EQ(SimUnitConfig{}.link.Figures(), SimLinkFigures{});
}

TEST(SimLinkModelTest, TimeBelowAMillisecondIsOwedUntilItAddsUp) {
  FakeClock clock;
  ScopedClock installed(clock);
  SimLinkConfig config;
  config.call_latency_us = 300;
  SimLinkModel link(config);
  std::vector<uint32_t> ticks;
  for (int i = 0; i < 10; ++i) {
    {
      SimLinkCall call(link);
      link.CallStarts();
    }
    ticks.push_back(clock.TickMs());
  }
  EXPECT_EQ(ticks, (std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
  EXPECT_EQ(link.SpentUs(), 3000u);
}

// A real unit answers within its round trip, so what the simulated unit takes
// to answer a call is not added to it: a call lasts its round trip or the
// unit's work, whichever is longer. The bytes a call moves are not the unit's
// work and are paid on top.
TEST(SimLinkModelTest, TheUnitsOwnWorkIsPartOfTheRoundTrip) {
  struct Case {
    uint32_t unit_work_ms;
    uint64_t written;
    uint32_t call_ms;
  };
  // 5 ms a call, 1 MB/s: 2,000 bytes take 2 ms
  const Case cases[] = {{0, 0, 5}, {3, 0, 5}, {5, 0, 5}, {7, 0, 7}, {3, 2000, 7}, {6, 2000, 8}};
  for (const Case& c : cases) {
    FakeClock clock;
    ScopedClock installed(clock);
    SimLinkConfig config;
    config.call_latency_us = 5000;
    config.write_bytes_per_s = 1'000'000;
    SimLinkModel link(config);
    {
      SimLinkCall call(link);
      link.CallStarts();
      link.Transfer(c.written, 0);
      clock.Advance(c.unit_work_ms);
    }
    EXPECT_EQ(clock.TickMs(), c.call_ms) << c.unit_work_ms << " ms of work, " << c.written << " bytes";
    // the floor a benchmark divides by is the link's alone
    EXPECT_EQ(link.SpentUs(), 5000u + c.written) << c.unit_work_ms;
  }
}

TEST(SimLinkModelTest, JitterAndStallsFollowTheirSeed) {
  auto run = [](uint64_t seed) {
    FakeClock clock;
    ScopedClock installed(clock);
    SimLinkConfig config;
    config.preset = "usb2-storage";
    config.jitter_percent = 20;
    config.stall_every = 100;
    config.stall_ms = 250;
    config.seed = seed;
    SimLinkModel link(config);
    for (int i = 0; i < 10'000; ++i) {
      SimLinkCall call(link);
      link.CallStarts();
    }
    return link.SpentUs();
  };
  const uint64_t spent = run(5);
  EXPECT_EQ(run(5), spent);
  EXPECT_NE(run(6), spent);
  // 10 s of round trips give or take a little, and about 100 stalls of 250 ms
  EXPECT_GT(spent, 10'000'000u + 60 * 250'000u);
  EXPECT_LT(spent, 10'000'000u + 140 * 250'000u);
}

class SimUnitLinkTimeTest : public SimUnitTest {};

// Each remote call of the unit costs what the table says, on the clock the
// engine reads; a call on a closed link fails at once.
TEST_F(SimUnitLinkTimeTest, CallsCostTheirRoundTripAndTheirBytes) {
  FakeClock clock;
  ScopedClock installed(clock);
  struct Case {
    const char* preset;
    uint32_t write_ms;  // 3 calls: open, write 1 MiB, close
    uint32_t read_ms;   // 259 calls: open, 256 reads of 4 KiB and the empty one, close
  };
  // usb2-storage: 3 ms + 2^20 B / 25 MB/s = 44.94 ms; 259 ms + 2^20 B / 35 MB/s
  // and the 0.94 ms owed = 289.90 ms. slow-device: 15 ms + 349.53 ms = 364.53 ms;
  // 1295 ms + 174.76 ms + 0.53 ms = 1470.29 ms
  const Case cases[] = {{"none", 0, 0}, {"usb2-storage", 44, 289}, {"slow-device", 364, 1470}};
  OpenUnit();
  for (const Case& c : cases) {
    SimUnitConfig config = ReadSimUnitConfig(unit_dir());
    config.link.preset = c.preset;
    WriteSimUnitConfig(unit_dir(), config);
    Reopen();
    const uint32_t start = clock.TickMs();
    ASSERT_EQ(Put("\\HDD\\big.bin", std::string(1u << 20, 'x')), 0u);
    const uint32_t written = clock.TickMs();
    ASSERT_EQ(Get("\\HDD\\big.bin")->size(), 1u << 20);
    EXPECT_EQ(written - start, c.write_ms) << c.preset;
    EXPECT_EQ(clock.TickMs() - written, c.read_ms) << c.preset;
  }
  // each timed opening leaves what its calls cost: here the usb2-storage one's
  // 44.943 ms + 259 ms + 256 reads of 117 us (the default link writes nothing)
  EXPECT_EQ(zelfw::testing::ReadFileBytes(unit_dir() / "link.log"), "link_us 333895\n");
  api().CloseConnection();
  const uint32_t closed = clock.TickMs();
  EXPECT_EQ(api().GetFileAttributesW("\\HDD"), kInvalidFileAttributes);
  EXPECT_EQ(clock.TickMs(), closed);
}

}  // namespace
}  // namespace zelfw::sim::testing
