// The time remaining of a whole update on a simulated link, on virtual time:
// from the first 10 % of the run's bytes on, every estimate given while a
// fifth of the run is still to come is within 15 % of the time the run
// really took from there, on both link presets, for one large file and for
// 1,000 small ones, at the top level and inside a transaction.
#include <mutex>
#include <regex>

#include "package/plan/plan_work.h"
#include "run/update_worker.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw::testing {
namespace {

class FakeHost : public UpdateHost {
 public:
  std::optional<std::string> ModelCode() const override { return "1234"; }
  void UpdateFinished() override {}
  void ShowCancel() override {}
};

// When each estimate came, and how far the overall bar was then.
class EstimateSink : public RecordingSink {
 public:
  struct Estimate {
    uint32_t at_ms;
    int overall;
    uint64_t ms;
    uint64_t bytes_per_s;
  };
  void OnBarPosition(ProgressBar bar, int pos) override {
    if (bar == ProgressBar::Overall) overall_ = pos;
  }
  void OnTimeRemaining(const TimeRemaining& r) override {
    estimates_.push_back({GetClock().TickMs(), overall_, r.ms, r.bytes_per_s});
  }
  std::vector<Estimate> estimates_;

 private:
  int overall_ = 0;
};

// The items' calls begin where the overall bar is set up: when that was.
class ItemsStartSink : public RecordingSink {
 public:
  void OnBarRange(ProgressBar bar, int, int) override {
    if (bar == ProgressBar::Overall && !start_ms) start_ms = GetClock().TickMs();
  }
  std::optional<uint32_t> start_ms;
};

struct Case {
  const char* preset;
  int files;
  uint32_t file_bytes;
  bool transaction;
};

class LinkRunTest : public SimUnitTest {
 protected:
  LinkRunTest() { ::setenv("ZELFW_SETTINGS", (dir_ / "registry.ini").c_str(), 1); }
  ~LinkRunTest() override { ::unsetenv("ZELFW_SETTINGS"); }

  void MakePackage(const Case& c) {
    WriteFileBytes(package_ / "handler.dll", "handler");
    std::string items;
    const std::string bytes(c.file_bytes, 'm');
    for (int i = 0; i < c.files; ++i) {
      const std::string name = "f" + std::to_string(i) + ".map";
      WriteFileBytes(package_ / "payload" / ("d" + std::to_string(i % 20)) / name, bytes);
      items += "<zelFWUpdateFile file=\"" + name + "\" source-path=\"payload\\d" + std::to_string(i % 20) +
               "\" target-path=\"\\HDD\\MAPS\\d" + std::to_string(i % 20) + "\"/>\n";
    }
    if (c.transaction) items = "<zelFWUpdateTransaction>" + items + "</zelFWUpdateTransaction>";
    WriteFileBytes(package_ / "zelFWUpd.xml",
                   "<?xml version=\"1.0\"?>\n<zelFWUpdate target-model=\"1234\" device-handler=\"handler.dll\">" +
                       items + "</zelFWUpdate>\n");
  }

  void MakeUnitOn(const std::function<void(sim::SimUnitConfig&)>& link) {
    sim::SimUnitOptions options;
    options.model = "1234";
    options.hdd_size = 2ull << 30;
    sim::SimUnitConfig config = Config(options);
    link(config);
    MakeUnit(config);
  }

  std::filesystem::path package_ = dir_ / "package";
  FakeHost host_;
};

class TimeRemainingRunTest : public LinkRunTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TimeRemainingRunTest, EstimatesAreWithinFifteenPercentOfTheRunsRealTime) {
  const Case& c = GetParam();
  MakeUnitOn([&](sim::SimUnitConfig& config) { config.link.preset = c.preset; });
  MakePackage(c);
  EstimateSink sink;
  ScopedSink installed(sink);

  const UpdateOutcome outcome = RunUpdate(host_, package_.string());
  const uint32_t end_ms = clock_.TickMs();
  ASSERT_TRUE(outcome.finished) << outcome.failure_text;

  bool first_after_tenth = true;
  int checked = 0;
  uint32_t first_ms = 0;
  for (const auto& e : sink.estimates_) {
    if (first_ms == 0) first_ms = e.at_ms;
    if (e.overall < 10) continue;
    const double really = end_ms - e.at_ms;
    const double run = end_ms - first_ms;
    if (!first_after_tenth && really < run / 5) break;
    first_after_tenth = false;
    EXPECT_NEAR(double(e.ms), really, really * 0.15)
        << "at " << e.at_ms << " ms, " << e.overall << " % of the bytes, the run ended at " << end_ms;
    ++checked;
  }
  EXPECT_GT(checked, 0) << sink.estimates_.size() << " estimates in a run of " << end_ms << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    LinksAndPackages, TimeRemainingRunTest,
    ::testing::Values(Case{"usb2-storage", 1, 64u << 20, false}, Case{"slow-device", 1, 64u << 20, false},
                      Case{"usb2-storage", 1000, 4096, false}, Case{"slow-device", 1000, 4096, false},
                      Case{"usb2-storage", 1000, 4096, true}, Case{"slow-device", 1000, 4096, true}),
    [](const auto& info) {
      std::string name = std::string(info.param.preset) + "_" + std::to_string(info.param.files) +
                         (info.param.transaction ? "_transaction" : "");
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// The calls the plan counts for the time remaining and the plan's estimate
// are the calls the run makes once its items begin: on a link where every
// call costs exactly a millisecond and bytes nothing, the clock counts them.
TEST_F(LinkRunTest, ThePlanCountsTheCallsTheRunMakes) {
  const Case cases[] = {{"", 300, 4096, false}, {"", 300, 4096, true}, {"", 2, 5u << 20, false},
                        {"", 2, 5u << 20, true}, {"", 40, 200'000, true}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(package_);
    std::filesystem::remove_all(unit_dir());
    MakeUnitOn([](sim::SimUnitConfig& config) { config.link.call_latency_us = 1000; });
    MakePackage(c);
    const std::string what = std::to_string(c.files) + " files of " + std::to_string(c.file_bytes) +
                             (c.transaction ? " in a transaction" : "");
    std::optional<uint64_t> planned;
    RunOptions options;
    options.dry_run = true;
    options.show_plan = [&](const PackagePlan& plan) { planned = PlanWork(plan, true).calls; };
    ASSERT_TRUE(RunUpdate(host_, package_.string(), options).finished) << what;
    ASSERT_TRUE(planned) << what;

    ItemsStartSink sink;
    ScopedSink installed(sink);
    ASSERT_TRUE(RunUpdate(host_, package_.string()).finished) << what;
    ASSERT_TRUE(sink.start_ms) << what;
    const double made = clock_.TickMs() - *sink.start_ms;
    EXPECT_NEAR(double(*planned), made, made * 0.02) << what;
  }
}

// The same for the other kinds of item: removals, set-asides (a removal in a
// transaction), INI edits and an image, each many times over existing files.
TEST_F(LinkRunTest, ThePlanCountsTheCallsOfEveryKindOfItem) {
  struct KindCase {
    const char* what;
    int count;
    bool transaction;
    std::string (*item)(int i);
  };
  const KindCase cases[] = {
      {"removals", 50, false,
       [](int i) { return "<zelFWRemoveFile file=\"old" + std::to_string(i) + ".dat\" source-path=\"\\HDD\\OLD\"/>"; }},
      {"set-asides", 50, true,
       [](int i) { return "<zelFWRemoveFile file=\"old" + std::to_string(i) + ".dat\" source-path=\"\\HDD\\OLD\"/>"; }},
      {"INI edits", 20, false,
       [](int i) {
         return "<zelFWINIUpdate file=\"s" + std::to_string(i) +
                ".ini\" source-path=\"\\HDD\\APP\"><zelFWINIAdd section=\"Map\" key=\"Detail\" value=\"High\"/>"
                "<zelFWINIDelete section=\"Legacy\"/></zelFWINIUpdate>";
       }},
      {"INI edits in a transaction", 20, true,
       [](int i) {
         return "<zelFWINIUpdate file=\"s" + std::to_string(i) +
                ".ini\" source-path=\"\\HDD\\APP\"><zelFWINIAdd section=\"Map\" key=\"Detail\" value=\"High\"/>"
                "<zelFWINIDelete section=\"Legacy\"/></zelFWINIUpdate>";
       }},
      {"an image", 1, false, [](int) { return std::string("<zelFWOSUpdate file=\"os.img\" source-path=\"payload\"/>"); }},
  };
  for (const KindCase& c : cases) {
    std::filesystem::remove_all(package_);
    std::filesystem::remove_all(unit_dir());
    MakeUnitOn([](sim::SimUnitConfig& config) { config.link.call_latency_us = 1000; });
    WriteFileBytes(package_ / "handler.dll", "handler");
    std::filesystem::create_directories(package_ / "payload");
    std::filesystem::copy_file(std::filesystem::path(BinDir()) / "payload" / "os.img", package_ / "payload" / "os.img");
    std::string items;
    for (int i = 0; i < c.count; ++i) {
      items += c.item(i) + "\n";
      WriteFileBytes(unit_fs() / "HDD" / "OLD" / ("old" + std::to_string(i) + ".dat"), std::string(3000, 'o'));
      WriteFileBytes(unit_fs() / "HDD" / "APP" / ("s" + std::to_string(i) + ".ini"),
                     "[Map]\r\nDetail=Low\r\nZoom=3\r\n[Legacy]\r\nOld=1\r\n");
    }
    if (c.transaction) items = "<zelFWUpdateTransaction>" + items + "</zelFWUpdateTransaction>";
    WriteFileBytes(package_ / "zelFWUpd.xml",
                   "<?xml version=\"1.0\"?>\n<zelFWUpdate target-model=\"1234\" device-handler=\"handler.dll\">" +
                       items + "</zelFWUpdate>\n");
    std::optional<uint64_t> planned;
    RunOptions options;
    options.dry_run = true;
    options.show_plan = [&](const PackagePlan& plan) { planned = PlanWork(plan, true).calls; };
    ASSERT_TRUE(RunUpdate(host_, package_.string(), options).finished) << c.what;
    ASSERT_TRUE(planned) << c.what;

    ItemsStartSink sink;
    ScopedSink installed(sink);
    const UpdateOutcome outcome = RunUpdate(host_, package_.string());
    ASSERT_TRUE(outcome.complete()) << c.what << ": " << outcome.failure_text;
    ASSERT_TRUE(sink.start_ms) << c.what;
    const double made = clock_.TickMs() - *sink.start_ms;
    EXPECT_NEAR(double(*planned), made, std::max(2.0, made * 0.02)) << c.what;
  }
}

// The link only makes calls slow: on every preset, with jitter and stalls
// too, the run makes the same calls in the same order as on the default link.
TEST_F(LinkRunTest, TheLinkChangesNoCall) {
  auto calls_on = [&](const std::function<void(sim::SimUnitConfig&)>& link) {
    std::filesystem::remove_all(package_);
    std::filesystem::remove_all(unit_dir());
    *spy_ = {};
    MakeUnitOn(link);
    MakePackage({"", 30, 150'000, true});
    EXPECT_TRUE(RunUpdate(host_, package_.string()).finished);
    // temporary names come from the clock's tick, which the link moves on
    std::vector<std::string> calls;
    for (const std::string& call : spy_->calls)
      calls.push_back(std::regex_replace(call, std::regex(R"(\\FW[0-9A-F]{4}\.tmp)"), "\\FW????.tmp"));
    return std::pair{calls, spy_->operations};
  };
  const auto plain = calls_on([](sim::SimUnitConfig&) {});
  ASSERT_GT(plain.second, 500u);
  auto expect_same = [&](const std::pair<std::vector<std::string>, uint64_t>& got, const char* link) {
    EXPECT_EQ(got.second, plain.second) << link;
    ASSERT_EQ(got.first.size(), plain.first.size()) << link;
    for (size_t i = 0; i < got.first.size(); ++i)
      ASSERT_EQ(got.first[i], plain.first[i]) << link << ", call " << i;
  };
  expect_same(calls_on([](sim::SimUnitConfig& c) { c.link.preset = "usb2-storage"; }), "usb2-storage");
  expect_same(calls_on([](sim::SimUnitConfig& c) {
                c.link.preset = "slow-device";
                c.link.jitter_percent = 50;
                c.link.stall_every = 20;
                c.link.stall_ms = 3000;
              }),
              "slow-device with jitter and stalls");
}

}  // namespace
}  // namespace zelfw::testing
