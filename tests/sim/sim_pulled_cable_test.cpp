// A cable pulled at a given remote call: that call and all later ones fail,
// and the unit stays unplugged, for every later opening too, until plugged back.
#include "platform/base/error.h"
#include "sim/sim_errors.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw::sim::testing {
namespace {

using zelfw::testing::SimUnitTest;

class SimPulledCableTest : public SimUnitTest {};

TEST_F(SimPulledCableTest, TheNthCallFailsAndTheUnitStaysUnpluggedUntilPluggedBack) {
  OpenUnit([](SimUnitConfig& c) { c.drop_link_at_call = 3; });
  EXPECT_EQ(Put("\\HDD\\a.bin", "a"), 0u);           // calls 1 to 3: the close meets the pull
  EXPECT_FALSE(IsSimUnitPresent(unit_dir()));
  EXPECT_EQ(Put("\\HDD\\b.bin", "b"), kErrorNotConnected);
  EXPECT_FALSE(std::filesystem::exists(unit_fs() / "HDD" / "b.bin"));

  long status = 10;
  api().OpenConnection("USBLNK", &status);
  EXPECT_EQ(status, static_cast<long>(kErrorNotConnected));
  api_.reset();
  api_ = OpenSimUnit(unit_dir());
  api().OpenConnection("USBLNK", &status);
  EXPECT_EQ(status, static_cast<long>(kErrorNotConnected)) << "a new opening still finds no cable";

  // plugged back without the knob, the unit links and keeps working
  SimUnitConfig config = ReadSimUnitConfig(unit_dir());
  config.drop_link_at_call.reset();
  WriteSimUnitConfig(unit_dir(), config);
  SetSimUnitPlugged(unit_dir(), true);
  Reopen();
  EXPECT_EQ(Put("\\HDD\\b.bin", "b"), 0u);
  EXPECT_EQ(Get("\\HDD\\a.bin"), "a");
  for (int i = 0; i < 10; ++i) EXPECT_NE(api().GetFileAttributesW("\\HDD"), kInvalidFileAttributes);
}

TEST_F(SimPulledCableTest, ThePulledCallDoesNothing) {
  OpenUnit([](SimUnitConfig& c) { c.drop_link_at_call = 1; });
  EXPECT_EQ(api().CreateDirectoryW("\\HDD\\new"), 0);
  EXPECT_EQ(api().GetLastError(), kErrorNotConnected);
  EXPECT_FALSE(std::filesystem::exists(unit_fs() / "HDD" / "new"));
  EXPECT_FALSE(IsSimUnitPresent(unit_dir()));
}

TEST(SimPulledCableConfigTest, KeyReadsWritesAndRejectsNonPositiveCounts) {
  EXPECT_EQ(ParseSimUnitConfig("[faults]\nDrop_Link_At_Call = 0x20\n").drop_link_at_call, 32u);
  EXPECT_EQ(ParseSimUnitConfig("[faults]\ndrop_link_at_call =\n").drop_link_at_call, std::nullopt);
  SimUnitConfig config;
  config.drop_link_at_call = 41;
  EXPECT_EQ(ParseSimUnitConfig(FormatSimUnitConfig(config)), config);
  for (const char* bad : {"0", "-1", "x", "3:31"})
    EXPECT_THROW(ParseSimUnitConfig(std::string("[faults]\ndrop_link_at_call = ") + bad + "\n"), Error) << bad;
}

}  // namespace
}  // namespace zelfw::sim::testing
