/*
 * Checks how a unit is picked from an explicit option, the ZELFW_UNIT variable or a default
 * folder, and how the picked unit is then used. The choice tests steer ChooseUnit through
 * environment variables and temporary folders, and look at the folder and notice it returns. The
 * later tests build simulated units on disk and pass hand-made choices on, either to read a model
 * code or to install the unit as the link behind GetFWRAPI, which has to happen before the wrapper
 * is fetched.
 */
#include "app/unit_selection.h"

#include <gmock/gmock.h>

#include <cstdlib>

#include "device/fw_rapi.h"
#include "platform/base/error.h"
#include "platform/lang/language.h"
#include "sim/sim_unit.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

using ::testing::HasSubstr;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  void Set(const char* name, const std::string& value) {
    Remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    Remember(name);
    ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  void Remember(const char* name) {
    const char* v = std::getenv(name);
    // The old value is copied into a string at once, because the setenv or unsetenv that follows
    // may invalidate the pointer from getenv. An unset variable is kept as nullopt, which keeps it
    // apart from one set to an empty string.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(UnitSelectionTest, OptionThenEnvironmentThenTheDefaultUnit) {
  LoadLanguageLibraries(BinDir(), 0x0409);
  TemporaryDirectory dir;
  ScopedEnv env;
  env.Set("ZELFW_UNIT", "sim:" + (dir / "from-env").string());
  env.Set("XDG_DATA_HOME", (dir / "data").string());

  EXPECT_EQ(ChooseUnit("sim:" + (dir / "opt").string()).sim_folder, dir / "opt");
  EXPECT_EQ(ChooseUnit("").sim_folder, dir / "from-env");

  env.Unset("ZELFW_UNIT");
  WriteFileBytes(dir / "sample" / "HDD" / "APP" / "Settings.ini", "[Display]\r\n");
  UnitChoice first = ChooseUnit("", dir / "sample");
  EXPECT_EQ(first.sim_folder, dir / "data" / "zelfwupd" / "sim-unit");
  EXPECT_EQ(first.notice, "Created a simulated unit (model 2731) in " + first.sim_folder.string());
  EXPECT_TRUE(std::filesystem::exists(first.sim_folder / "unit.ini"));
  EXPECT_EQ(ReadFileBytes(first.sim_folder / "fs" / "HDD" / "APP" / "Settings.ini"), "[Display]\r\n");
  EXPECT_EQ(ChooseUnit("").notice, "") << "made once, on first use";
}

TEST(UnitSelectionTest, MalformedChoicesAreRefused) {
  ScopedEnv env;
  // The three fail in different ways: a foreign prefix, the right prefix with no folder after it,
  // and a bare path with no prefix.
  for (const char* bad : {"usb:1", "sim:", "/tmp/unit"}) EXPECT_THROW(ChooseUnit(bad), Error) << bad;
  env.Set("ZELFW_UNIT", "nonsense");
  EXPECT_THROW(ChooseUnit(""), Error);
}

TEST(UnitSelectionTest, ModelCodeComesFromThePluggedUnitsSerial) {
  TemporaryDirectory dir;
  sim::SimUnitOptions options;
  options.model = "4711";
  sim::CreateSimUnit(dir / "unit", options);
  UnitChoice choice{dir / "unit", {}};

  EXPECT_EQ(UnitModelCode(choice), "4711");
  // Unplugging leaves the folder in place, yet the answer is the same nullopt as for a folder that
  // was never created.
  sim::SetSimUnitPlugged(choice.sim_folder, false);
  EXPECT_EQ(UnitModelCode(choice), std::nullopt);
  EXPECT_EQ(UnitModelCode(UnitChoice{dir / "none", {}}), std::nullopt);
}

TEST(UnitSelectionTest, InstalledLinkReachesTheChosenUnit) {
  TemporaryDirectory dir;
  sim::CreateSimUnit(dir / "unit", sim::SimUnitOptions{});
  InstallUnitLink(UnitChoice{dir / "unit", {}});
  {
    Ref<zelCFWRAPI> rapi = GetFWRAPI();
    // Starts non-zero so that the check for 0 proves OpenConnection wrote the status.
    long status = 1;
    rapi->Api().OpenConnection("USBLNK", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(rapi->Api().GetFileAttributesW("\\HDD\\APP\\Unit.xml"), kInvalidFileAttributes);
    rapi->Disconnect();
  }
  ReleaseFWRAPI();
}

}  // namespace
}  // namespace zelfw::testing
