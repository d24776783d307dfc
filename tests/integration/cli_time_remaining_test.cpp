// The time remaining on the terminal front end, on a simulated link and the
// instant clock: the JSON progress events of the overall bar carry eta_s and
// bytes_per_s once the estimate has settled, and plain lines say it in
// words; on the default link (no time passes) nothing of it shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <regex>

#include "tests/support/run_program.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class CliTimeRemainingTest : public ::testing::Test {
 protected:
  CliTimeRemainingTest() {
    ::setenv("ZELFW_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    ::unsetenv("ZELFW_UNIT");
    ::setenv("ZELFW_CLOCK", "instant", 1);
    WriteFileBytes(package_ / "zelFWSys.dll", "handler");
    std::string items;
    for (int i = 0; i < 200; ++i) {
      const std::string name = "f" + std::to_string(i) + ".map";
      WriteFileBytes(package_ / "payload" / name, std::string(4096, 'm'));
      items += "<zelFWUpdateFile file=\"" + name + "\" source-path=\"payload\" target-path=\"\\HDD\\MAPS\"/>\n";
    }
    WriteFileBytes(package_ / "zelFWUpd.xml",
                   "<?xml version=\"1.0\"?>\n<zelFWUpdate target-model=\"1234\" device-handler=\"zelFWSys.dll\">" +
                       items + "</zelFWUpdate>\n");
  }
  ~CliTimeRemainingTest() override {
    for (const char* name : {"ZELFW_SETTINGS", "XDG_STATE_HOME", "ZELFW_CLOCK"}) ::unsetenv(name);
  }

  Result Update(const std::string& preset, bool json) {
    Result made = RunProgram(cli_, {"sim-unit", "create", unit_.string(), "--model", "1234"}, dir_.path());
    EXPECT_EQ(made.status, 0) << made.err;
    std::ofstream(unit_ / "unit.ini", std::ios::app) << "\n[link]\npreset = " << preset << "\n";
    std::vector<std::string> args{"update", "--package-dir", package_.string(), "--unit", "sim:" + unit_.string()};
    if (json) args.push_back("--json");
    return RunProgram(cli_, args, dir_.path());
  }

  TemporaryDirectory dir_;
  fs::path cli_ = fs::path(BinDir()) / "zelfwupd-cli";
  fs::path unit_ = dir_ / "unit";
  fs::path package_ = dir_ / "package";
};

TEST_F(CliTimeRemainingTest, JsonProgressCarriesTheSettledEstimate) {
  // 200 files of some 24 calls of 5 ms: about 24 s of link time
  Result r = Update("slow-device", true);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<uint64_t> etas;
  size_t without = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(R"({"event":"progress","bar":"overall","pos":)", 0) != 0) continue;
    static const std::regex kBare(R"(\{"event":"progress","bar":"overall","pos":\d+\})");
    static const std::regex kWithEstimate(
        R"(\{"event":"progress","bar":"overall","pos":\d+,"eta_s":(\d+),"bytes_per_s":(\d+)\})");
    std::smatch m;
    if (!std::regex_match(line, m, kWithEstimate)) {
      // before the estimate settles, the event is what it always was
      EXPECT_TRUE(std::regex_match(line, kBare)) << line;
      EXPECT_TRUE(etas.empty()) << "an estimate went missing again: " << line;
      ++without;
      continue;
    }
    etas.push_back(std::stoull(m[1]));
    // the link's 3 MB/s, slowed to some 34 KB/s by 24 calls of 5 ms per 4 KiB
    const uint64_t speed = std::stoull(m[2]);
    EXPECT_GT(speed, 25'000u) << line;
    EXPECT_LT(speed, 45'000u) << line;
  }
  EXPECT_GT(without, 0u) << r.out;
  ASSERT_GT(etas.size(), 10u) << r.out;
  EXPECT_GE(etas.front(), 15u);
  EXPECT_LE(etas.front(), 25u);
  EXPECT_LE(etas.back(), 2u);
}

TEST_F(CliTimeRemainingTest, PlainLinesSayItInWordsAndTheDefaultLinkShowsNothing) {
  Result slow = Update("slow-device", false);
  ASSERT_EQ(slow.status, 0) << slow.out << slow.err;
  EXPECT_THAT(slow.out, HasSubstr("\nLess than a minute left ("));

  fs::remove_all(unit_);
  Result instant = Update("none", false);
  ASSERT_EQ(instant.status, 0) << instant.out << instant.err;
  EXPECT_THAT(instant.out, Not(HasSubstr("left (")));
}

// The unit's own scan and format stand the bars still for minutes: the plain
// lines say it still works, and from its second update on this PC how long
// the whole memory step took here last time.
TEST_F(CliTimeRemainingTest, TheUnitsOwnScanAndFormatSayItStillWorks) {
  const fs::path sample = BinDir();
  auto update = [&] {
    return RunProgram(cli_, {"update", "--package-dir", sample.string(), "--unit", "sim:" + unit_.string()},
                      dir_.path());
  };
  Result made = RunProgram(cli_, {"sim-unit", "create", unit_.string(), "--model", "2731", "--scan-polls", "45"},
                           dir_.path());
  ASSERT_EQ(made.status, 0) << made.err;
  Result first = update();
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("\nThe unit is scanning its memory on its own and is still working (0 min 20 s so far).\n"));
  EXPECT_THAT(first.out, HasSubstr("\nThe unit is formatting its memory on its own and is still working (0 min 0 s so far).\n"));
  EXPECT_THAT(first.out, Not(HasSubstr("last time")));

  Result second = update();
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("(0 min 0 s so far). On this computer the unit's whole memory step took "));
}

}  // namespace
}  // namespace zelfw::testing
