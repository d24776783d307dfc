// Room on the PC and the run's folder of working copies.
#include "run/worker/pc_room.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "device/journal/unit_journal.h"
#include "device/pc_kept_copy.h"
#include "device/remote_files.h"
#include "platform/base/error.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "run/worker/pc_work_folder.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;

class PcRoomTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(LoadLanguageLibraries(BinDir(), 0x0409), LanguageLoadResult::kOk);
  }
  static void TearDownTestSuite() { FreeLanguageLibraries(); }

  std::string RoomError(const std::vector<PcRoomNeed>& needs) {
    try {
      CheckPcRoom(needs);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }

  TemporaryDirectory dir_;
};

// Each need alone fits, together they do not: folders on one disk share
// its room. The text names the first folder and how many bytes are missing.
TEST_F(PcRoomTest, NeedsOfFoldersOnOneDiskAreAddedUp) {
  const uint64_t free = fs::space(dir_.path()).available;
  const uint64_t half = free / 2 + 64 * 1024 * 1024;
  EXPECT_EQ(RoomError({{dir_ / "state", half}}), "");
  const std::string error = RoomError({{dir_ / "state", half}, {dir_ / "work", half}});
  const std::string start = FormatText(LoadLanguageString(text_id::kPcNoRoom), (dir_ / "state").string(), uint64_t{0});
  EXPECT_THAT(error, ::testing::StartsWith(start.substr(0, start.find(": ") + 2))) << error;
  // about 128 MiB missing, whatever else the disk did meanwhile
  EXPECT_THAT(error, ::testing::ContainsRegex(": 1[0-9]{8} ")) << error;
}

TEST_F(PcRoomTest, AFolderNotMadeYetIsMeasuredOnItsParentsDisk) {
  EXPECT_EQ(RoomError({{dir_ / "not" / "made" / "yet", 1}}), "");
  EXPECT_FALSE(fs::exists(dir_ / "not"));
  EXPECT_NE(RoomError({{dir_ / "not" / "made" / "yet", fs::space(dir_.path()).capacity + 1}}), "");
}

// A killed run leaves its INI working copies behind; the next run of the
// unit empties the folder, puts its own there and removes it at its end.
TEST_F(PcRoomTest, TheWorkFolderTakesTheRunsCopiesAndLosesWhatAKilledRunLeft) {
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  const fs::path folder = PcWorkFolderForSerial("2731WORK");
  EXPECT_EQ(folder, dir_ / "state" / "zelfwupd" / "2731WORK.work");
  WriteFileBytes(folder / "FW1234.tmp", "settings of a killed run");
  {
    RunWorkFolder work("2731WORK");
    EXPECT_FALSE(fs::exists(folder / "FW1234.tmp"));
    const fs::path copy = MakePCTempName();
    EXPECT_EQ(copy.parent_path(), folder);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_FALSE(fs::exists(folder));
  // without a run's folder, the PC's temporary folder as before
  const fs::path elsewhere = MakePCTempName();
  EXPECT_NE(elsewhere.parent_path(), folder);
  fs::remove(elsewhere);
  ::unsetenv("XDG_STATE_HOME");
}

// A power cut between an old version's copy to the PC and its record in the
// journal, or after the record was cleared but before the copy's removal
// reached the disk, leaves a copy no entry names: the next run removes it
// and keeps the copies the journal still needs. With a journal it cannot
// read, it keeps them all.
TEST_F(PcRoomTest, TheNextRunRemovesTheOldVersionsKeptOnThePcThatTheJournalDoesNotName) {
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  const fs::path journal_file = JournalPathForSerial("2731KEPT");
  const fs::path kept = PcKeptFolder(journal_file);
  WriteFileBytes(kept / "FW0001.tmp", "the only copy of the old version");
  WriteFileBytes(kept / "FW0002.tmp", "a copy the journal never named");
  {
    UnitJournal journal(journal_file);
    journal.RecordPcKept({"\\HDD\\APP\\Atlas.bin", (kept / "FW0001.tmp").string(), 32, 40});
  }
  { RunWorkFolder work("2731KEPT"); }
  EXPECT_TRUE(fs::exists(kept / "FW0001.tmp"));
  EXPECT_FALSE(fs::exists(kept / "FW0002.tmp"));

  WriteFileBytes(kept / "FW0002.tmp", "a copy the journal never named");
  WriteFileBytes(journal_file, "not a journal");
  { RunWorkFolder work("2731KEPT"); }
  EXPECT_TRUE(fs::exists(kept / "FW0001.tmp"));
  EXPECT_TRUE(fs::exists(kept / "FW0002.tmp"));
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace zelfw::testing
