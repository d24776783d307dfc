// The NAND step's record in the unit's journal: each phase is on disk before
// the unit is asked to enter it, and the step never reads over a backup the
// journal still needs.
#include <gmock/gmock.h>

#include <map>

#include "device/journal/unit_journal.h"
#include "device/link_state.h"
#include "platform/base/error.h"
#include "platform/formats/crc64/crc64.h"
#include "platform/lang/language.h"
#include "run/nand/verify_repair_nand.h"
#include "sim/sim_state.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;

// Runs the NAND step, VerifyRepairNand, against a simulated unit and checks the entry it leaves in
// the unit's journal, both during the run and after a failure. Open builds the unit, connects to
// it and makes journal_ the current journal, which has to happen before the step because the step
// is passed only the backup path. Tests that need the state in mid-run hook spy_->before_invoke
// and call OnDisk there, since a finished run leaves no entry to look at. The last test needs no
// journal entry and checks how LinkLost judges failed calls.
class NandJournalTest : public SimUnitTest {
 protected:
  static void SetUpTestSuite() { LoadLanguageLibraries(BinDir(), 0x0409); }
  // The current journal is a bare pointer into journal_, so it is reset here, before the members
  // are destroyed.
  ~NandJournalTest() override { SetCurrentJournal(nullptr); }

  void Open(const sim::SimUnitConfig& config) {
    MakeUnit(config);
    ConnectWithHandler();
    journal_.emplace(dir_ / "state" / "unit.journal");
    SetCurrentJournal(&*journal_);
  }
  std::string backup() const { return (dir_ / "Nand.bkp").string(); }
  // Parses the file again through a second UnitJournal, so the result is what a new run would find
  // and not what journal_ holds in memory.
  std::optional<NandEntry> OnDisk() const { return UnitJournal(journal_->file()).entries().nand; }

  std::optional<UnitJournal> journal_;
};

TEST_F(NandJournalTest, EachPhaseIsRecordedBeforeTheUnitEntersItAndClearedWhenMounted) {
  Open(Config());
  std::map<std::string, std::optional<NandPhase>> phase_at_first_call;
  spy_->before_invoke = [&](const InvokeRecord& call) {
    // Reads and writes can repeat, so only the first call of a function counts.
    if (phase_at_first_call.count(call.function)) return;
    std::optional<NandEntry> entry = OnDisk();
    // A call made with no entry on disk is stored as nullopt, which then fails the comparison of
    // the whole map.
    phase_at_first_call[call.function] = entry ? std::optional(entry->phase) : std::nullopt;
    if (entry && entry->phase >= NandPhase::ReadComplete) {
      EXPECT_EQ(entry->backup_path, backup());
      EXPECT_EQ(entry->handler_path, "\\FWA001.tmp");
      EXPECT_EQ(entry->blocks, 256u);
      EXPECT_EQ(entry->block_size, 2048u);
    }
  };

  VerifyRepairNand(backup());

  // The maps must match exactly, so a call to an unlisted function fails too. The mount still sees
  // Writing: the entry goes only after the NAND is mounted, so a cut before that leaves it for
  // recovery.
  EXPECT_EQ(phase_at_first_call, (std::map<std::string, std::optional<NandPhase>>{
                                     {"zelFWSysNandUmount", NandPhase::Reading},
                                     {"zelFWSysNandRead", NandPhase::Reading},
                                     {"zelFWSysNandScan", NandPhase::Scanning},
                                     {"zelFWSysNandFormat", NandPhase::Formatting},
                                     {"zelFWSysNandWrite", NandPhase::Writing},
                                     {"zelFWSysNandMount", NandPhase::Writing},
                                 }));
  EXPECT_FALSE(fs::exists(journal_->file()));
}

TEST_F(NandJournalTest, FailureBeforeTheFormatClearsTheEntryAndOneAfterKeepsIt) {
  struct Case {
    const char* name;
    void (*configure)(sim::SimUnitConfig&);
    // The phase expected on disk after the failure; nullopt means the entry was cleared.
    std::optional<NandPhase> left;
  };
  const Case cases[] = {
      {"bad block", [](sim::SimUnitConfig& c) { c.bad_blocks = {7}; }, std::nullopt},
      {"format fails", [](sim::SimUnitConfig& c) { c.format_status = 5; }, NandPhase::Formatting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh unit and journal, or an entry left by one case would show up in the
    // next.
    Unlink();
    fs::remove_all(dir_ / "unit");
    fs::remove_all(dir_ / "state");
    sim::SimUnitConfig config = Config();
    c.configure(config);
    Open(config);
    EXPECT_THROW(VerifyRepairNand(backup()), Error);
    std::optional<NandEntry> left = OnDisk();
    EXPECT_EQ(left ? std::optional(left->phase) : std::nullopt, c.left);
    // before the format the NAND is unchanged and is mounted again at once
    EXPECT_EQ(sim::ReadSimUnitState(unit_dir()).nand_mounted, !c.left);
  }
}

TEST_F(NandJournalTest, APcThatCannotWriteTheBackupNamesTheFileAndMountsTheNandAgain) {
  Open(Config());
  WriteFileBytes(backup(), "the last good copy");
  fs::create_directories(backup() + ".part");  // the new backup cannot be made

  try {
    VerifyRepairNand(backup());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The error names the .part file because the new backup is written there first, which is why
    // the previous one survives.
    EXPECT_EQ(std::string(e.what()), "Couldn't write " + backup() + ".part on this computer: Is a directory");
  }
  EXPECT_TRUE(sim::ReadSimUnitState(unit_dir()).nand_mounted);
  EXPECT_FALSE(OnDisk());
  EXPECT_EQ(ReadFileBytes(backup()), "the last good copy");
}

TEST_F(NandJournalTest, ANewReadKeepsThePreviousBackupAndRecordsItsSizeAndChecksum) {
  Open(Config());
  WriteFileBytes(backup(), "the backup of the run before");
  std::optional<NandEntry> at_format;
  spy_->before_invoke = [&](const InvokeRecord& call) {
    // Caught at the format, because the entry is cleared by the end of a successful run.
    if (call.function == "zelFWSysNandFormat" && !at_format) at_format = OnDisk();
  };

  VerifyRepairNand(backup());

  const std::string nand = ReadFileBytes(unit_dir() / "nand.img");
  EXPECT_EQ(ReadFileBytes(backup()), nand);
  EXPECT_EQ(ReadFileBytes(backup() + ".prev"), "the backup of the run before");
  ASSERT_TRUE(at_format && at_format->backup);
  EXPECT_EQ(*at_format->backup, (NandBackupCheck{nand.size(), Crc64We(nand.data(), nand.size())}));
  // A relative path would point elsewhere if a later run started in another folder.
  EXPECT_TRUE(fs::path(at_format->backup_path).is_absolute());
}

TEST_F(NandJournalTest, RefusesToReadWhileTheBackupIsStillNeeded) {
  Open(Config());
  WriteFileBytes(backup(), "the only good copy");
  // With Writing on record the NAND may already be formatted, so the backup may be the only whole
  // copy.
  journal_->RecordNand({NandPhase::Writing, backup(), "\\FWA001.tmp", 256, 2048, std::nullopt});

  EXPECT_THROW(VerifyRepairNand(backup()), Error);

  EXPECT_EQ(ReadFileBytes(backup()), "the only good copy");
  EXPECT_TRUE(spy_->invokes.empty());
  EXPECT_EQ(OnDisk()->phase, NandPhase::Writing);
}

TEST_F(NandJournalTest, LinkLostTellsAPulledCableFromOtherFailures) {
  sim::SimUnitConfig config = Config();
  config.drop_link_after_bytes = 10;
  Open(config);
  EXPECT_FALSE(LinkLost(*rapi_));
  // The callback reports whether the unit is still present; false is enough, even with no failed
  // call before it.
  EXPECT_TRUE(LinkLost(*rapi_, [] { return false; })) << "unit removed";

  RemoteApi& api = rapi_->Api();
  EXPECT_EQ(api.GetFileAttributesW("\\missing"), kInvalidFileAttributes);
  EXPECT_FALSE(LinkLost(*rapi_, [] { return true; })) << "file not found is no lost link";

  Handle h = api.CreateFileW("\\x.bin", kGenericWrite, 0, kCreateAlways, 0);
  uint32_t done = 0;
  // The 19 bytes exceed the 10 the link lets through, so the write fails partway.
  EXPECT_EQ(api.WriteFile(h, "more than ten bytes", 19, &done), 0);
  api.GetFileAttributesW("\\");  // a later call fails too: the link is down
  EXPECT_TRUE(LinkLost(*rapi_));
}

}  // namespace
}  // namespace zelfw::testing
