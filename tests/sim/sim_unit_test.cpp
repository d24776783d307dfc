// Making a simulated unit, its unit.ini and the helpers the front ends use.
#include <gtest/gtest.h>

#include "platform/base/error.h"
#include "sim/sim_nand.h"
#include "sim/sim_unit.h"
#include "tests/support/testing.h"

namespace zelfw::sim::testing {
namespace {

using zelfw::testing::ReadFileBytes;
using zelfw::testing::TemporaryDirectory;
using zelfw::testing::WriteFileBytes;

// Only the model and the NAND shape are set, so the serial and the vendor id checked below are
// what CreateSimUnit fills in by itself; the serial starts with the model.
TEST(SimUnitCreateTest, AFreshUnitHasEverythingTheEngineReads) {
  TemporaryDirectory dir;
  // Neither folder level exists yet, so CreateSimUnit has to make the parent as well.
  const auto folder = dir.path() / "new" / "unit";
  SimUnitOptions options;
  options.model = "2617";
  options.nand_blocks = 3;
  options.nand_block_size = 32;
  CreateSimUnit(folder, options);

  EXPECT_EQ(ReadSimUnitIdentity(folder).serial, "2617ABCDEFGHIJK");
  EXPECT_EQ(ReadSimUnitIdentity(folder).vendor_id, 0x1234);
  // Three blocks of 32 bytes make an image of exactly 96 bytes, each block filled by its own
  // index.
  EXPECT_EQ(ReadFileBytes(folder / "nand.img"), SimNandPattern(0, 32) + SimNandPattern(1, 32) + SimNandPattern(2, 32));
  // If two blocks had the same pattern, the comparison above could not notice them in the wrong
  // order.
  EXPECT_NE(SimNandPattern(1, 32), SimNandPattern(2, 32));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "firmware"));

  auto unit = OpenSimUnit(folder);
  long status = 10;
  unit->OpenConnection("USBLNK", &status);
  Handle h = unit->CreateFileW("\\HDD\\APP\\Unit.xml", kGenericRead, kFileShareRead, kOpenExisting, 0);
  ASSERT_NE(h, kInvalidHandle);
  // At most 511 bytes are read into the zeroed 512, so the text always ends in a zero for
  // std::string.
  char xml[512] = {};
  uint32_t done = 0;
  unit->ReadFile(h, xml, sizeof xml - 1, &done);
  EXPECT_NE(std::string(xml).find("<SerialNumber>2617ABCDEFGHIJK</SerialNumber>"), std::string::npos) << xml;
  RegKey key = 0;
  EXPECT_EQ(unit->RegOpenKeyExW(kHKeyLocalMachine, "Software\\Dunvarro\\zelToolBar", &key), 0);
}

TEST(SimUnitCreateTest, RefusesBadSettingsAndFoldersInUse) {
  TemporaryDirectory dir;
  SimUnitOptions bad;
  // Four characters long like the accepted models, so the refusal rests on the character and not
  // on the length.
  bad.model = "27<1";
  EXPECT_THROW(CreateSimUnit(dir.path() / "a", bad), Error);
  // The settings must be refused before unit.ini is written.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a" / "unit.ini"));

  WriteFileBytes(dir.path() / "b" / "notes.txt", "mine");
  EXPECT_THROW(CreateSimUnit(dir.path() / "b", SimUnitOptions{}), Error);
  EXPECT_EQ(ReadFileBytes(dir.path() / "b" / "notes.txt"), "mine");
  // The folder exists but holds only notes.txt: being a folder is not enough to count as a unit.
  EXPECT_THROW(OpenSimUnit(dir.path() / "b"), Error);
  EXPECT_FALSE(IsSimUnitPresent(dir.path() / "b"));
}

TEST(SimUnitSpecTest, OnlySimFolderChoicesAreUnits) {
  EXPECT_EQ(ParseSimUnitSpec("sim:/tmp/u"), std::filesystem::path("/tmp/u"));
  // What follows the prefix is kept as it stands; a relative path stays relative.
  EXPECT_EQ(ParseSimUnitSpec("sim:rel/u"), std::filesystem::path("rel/u"));
  EXPECT_FALSE(ParseSimUnitSpec("sim:"));
  EXPECT_FALSE(ParseSimUnitSpec("usb:1"));
  EXPECT_FALSE(ParseSimUnitSpec("/tmp/u"));
}

TEST(SimConfigTest, EveryKeyReadsBackAsWritten) {
  SimUnitConfig config;
  config.model = "0815";
  config.serial = "0815XYZ";
  config.vendor_id = 0xBEEF;
  config.product_id = 0x0001;
  config.root_size = 12345;
  config.hdd_size = 3ull << 40;
  config.nand_blocks = 7;
  config.nand_block_size = 512;
  config.scan_polls = 1;
  config.format_polls = 9;
  config.bad_blocks = {2, 5};
  config.scan_fail_status = 31;
  config.format_status = 4;
  config.failed_connects = 3;
  config.shell_polls = kShellNever;
  config.shell_key = false;
  config.faults = {{SimOp::RegSetValue, 2, 5}, {SimOp::RegSetValue, 9, 87}, {std::nullopt, 40, 1167}};
  config.drop_link_after_bytes = 1 << 20;
  config.corrupt_upload = true;
  config.link = {"slow-device", 1u << 20, std::nullopt, 1500, 10, 50, 200, 7};
  EXPECT_EQ(ParseSimUnitConfig(FormatSimUnitConfig(config)), config);
  EXPECT_EQ(ParseSimUnitConfig(FormatSimUnitConfig(SimUnitConfig{})), SimUnitConfig{});
}

TEST(SimConfigTest, AcceptsHandWrittenForms) {
  SimUnitConfig c = ParseSimUnitConfig(
      "[volumes]\nroot_size = 64M\nhdd_size=2g\n[NAND]\nbad_blocks = 9, 3\n"
      "[faults]\ncreatefilew = 3\nany = 0x10:112\n[link]\nshell_polls = Never\n");
  // Size suffixes are binary and taken in either case: 64M is 64 << 20 and 2g is 2 << 30.
  EXPECT_EQ(c.root_size, 64ull << 20);
  EXPECT_EQ(c.hdd_size, 2ull << 30);
  // The list was written as 9, 3 and comes back sorted.
  EXPECT_EQ(c.bad_blocks, (std::vector<uint32_t>{3, 9}));
  // A fault without a code gets 31, and counts may be hexadecimal: 0x10 is call 16.
  EXPECT_EQ(c.faults, (std::vector<FaultRule>{{SimOp::CreateFile, 3, 31}, {std::nullopt, 16, 112}}));
  EXPECT_EQ(c.shell_polls, kShellNever);
}

TEST(SimConfigTest, MistakesAreReportedWithTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"[link]\nshel_polls = 1\n", "unit.ini:2: unknown key shel_polls in [link]"},
      {"[unit]\nmodel = 27\n", "unit.ini:2: bad value for model: 27"},
      {"[nand]\nblocks = -1\n", "unit.ini:2: bad value for blocks: -1"},
      {"[faults]\nFormatDisk = 1\n", "unit.ini:2: unknown operation FormatDisk"},
      {"[faults]\nInvoke = 0\n", "unit.ini:2: bad fault 0 (expected N or N:code)"},
      {"model = 2731\n", "unit.ini:1: key outside a section"},
      {"\n[gps]\n", "unit.ini:2: unknown section [gps]"},
      {"[unit\n", "unit.ini:1: malformed section header"},
      {"[volumes]\nroot_size = 99999999999999999999G\n", "unit.ini:2: bad value for root_size"},
      {"[link]\npreset = usb3\n", "unit.ini:2: bad value for preset: usb3"},
      {"[link]\nwrite_rate = 0\n", "unit.ini:2: bad value for write_rate: 0"},
      {"[link]\njitter = 101\n", "unit.ini:2: bad value for jitter: 101"},
  };
  for (const auto& [text, message] : cases) {
    try {
      ParseSimUnitConfig(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, std::string(message).size()), message);
    }
  }
}

}  // namespace
}  // namespace zelfw::sim::testing
