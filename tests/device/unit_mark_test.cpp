#include "device/unit_mark.h"

#include <gmock/gmock.h>

#include "tests/support/sim_unit_fixture.h"

namespace zelfw::testing {
namespace {

using ::testing::HasSubstr;

UnitMark Rewriting() {
  UnitMark mark;
  mark.host = "desk;3";
  mark.user = "anna=b";
  mark.since = "2027-01-03T08:45:12Z";
  mark.journal = "/home/anna/.local/state/zelfwupd/2731A.journal";
  mark.nand = MarkNand::kRewriting;
  mark.backup = "/home/anna/my%backups/2731A.Nand.bkp";
  mark.backup_check = NandBackupCheck{524288, 0x0123456789abcdefULL};
  return mark;
}

TEST(UnitMarkTextTest, ReadsWhatItWritesWithEveryPhaseAndOddCharacters) {
  for (MarkNand nand : {MarkNand::kNone, MarkNand::kReading, MarkNand::kRead, MarkNand::kRewriting}) {
    UnitMark mark = Rewriting();
    mark.nand = nand;
    if (nand == MarkNand::kNone) mark.backup.clear(), mark.backup_check.reset();
    if (nand == MarkNand::kReading) mark.backup_check.reset();
    std::string why;
    EXPECT_EQ(ParseUnitMark(FormatUnitMark(mark), &why), mark) << MarkNandName(nand) << why;
  }
  EXPECT_THAT(FormatUnitMark(Rewriting()), HasSubstr("host=desk%3B3;user=anna%3Db;"));
}

// What the unit holds is outside input: anything but a whole mark is
// refused with a reason, never half read.
TEST(UnitMarkTextTest, RefusesWhatIsNotAWholeMarkAndSaysWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "not a mark"},
      {"zelfwupd-mark 2;host=h", "not a mark"},
      {"zelfwupd-mark 1x", "not a mark"},
      {"zelfwupd-mark 1;host=h;user=u;since=t", "no journal"},
      {"zelfwupd-mark 1;host=;user=u;since=t;journal=/j", "no host"},
      {"zelfwupd-mark 1;host=h;host=h;user=u;since=t;journal=/j", "twice"},
      {"zelfwupd-mark 1;host=h;user=u;since=t;journal=/j;nand=half", "unknown NAND state"},
      {"zelfwupd-mark 1;host=h;user=u;since=t;journal=/j;nand=rewriting", "no backup"},
      {"zelfwupd-mark 1;host=h;user=u;since=t;journal=/j;nand=read;backup=/b;size=1", "without a CRC"},
      {"zelfwupd-mark 1;host=h;user=u;since=t;journal=/j;nand=read;backup=/b;size=1;crc64=12", "bad size"},
      {"zelfwupd-mark 1;host=h%4;user=u;since=t;journal=/j", "escape"},
      {"zelfwupd-mark 1;host", "without '='"},
  };
  for (const auto& [text, reason] : cases) {
    std::string why;
    EXPECT_FALSE(ParseUnitMark(text, &why)) << text;
    EXPECT_THAT(why, HasSubstr(reason)) << text;
  }
  // a later program's own fields are passed over
  EXPECT_TRUE(ParseUnitMark("zelfwupd-mark 1;host=h;user=u;since=t;journal=/j;pc=7", nullptr));
}

class UnitMarkRegistryTest : public SimUnitTest {};

// The mark lives beside the shell's values; cleared, it is no mark. A value
// of another type under its name is unreadable, not ignored.
TEST_F(UnitMarkRegistryTest, WrittenReadAndClearedUnderTheShellKey) {
  MakeLinkedUnit();
  EXPECT_FALSE(ReadUnitMark(*rapi_).any());
  WriteUnitMark(*rapi_, Rewriting());
  EXPECT_EQ(ReadUnitMark(*rapi_).mark, Rewriting());
  ClearUnitMark(*rapi_);
  EXPECT_FALSE(ReadUnitMark(*rapi_).any());

  const uint8_t dword[4] = {1, 0, 0, 0};
  ASSERT_EQ(rapi_->Api().RegSetValueExW(rapi_->ShellKey(), kUnitMarkValue, kRegDword, dword, 4), 0);
  const FoundMark found = ReadUnitMark(*rapi_);
  EXPECT_FALSE(found.mark);
  EXPECT_EQ(found.unreadable, "not a text value");
}

}  // namespace
}  // namespace zelfw::testing
