// The unit's journal on the PC: what is recorded reads back after a restart,
// clearing the last entry removes the file, and a damaged file is reported
// and never overwritten.
#include "device/journal/unit_journal.h"

#include <gmock/gmock.h>
#include <pwd.h>
#include <unistd.h>
#include <stdlib.h>

#include "platform/base/error.h"
#include "platform/base/undo_guard.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;

TEST(UnitJournalTest, EntriesReadBackAfterARestartAndTheLastClearRemovesTheFile) {
  TemporaryDirectory dir;
  // The "state" folder doesn't exist yet; the first record has to create it.
  const fs::path file = dir / "state/2731X.journal";
  // Fields are separated by tabs and escaped with a percent sign, so this path holds both a tab
  // and a literal "%20". Without escaping, the tab would split the field and "%20" could come back
  // as a space. The checksum begins with zeros, which must not get lost in its hex form.
  const NandEntry nand{NandPhase::ReadComplete, (dir / "with\ttab %20/Nand.bkp").string(), "\\FWA001.tmp",
                       256, 2048, NandBackupCheck{524288, 0x00F0E1D2C3B4A596}};
  {
    UnitJournal journal(file);
    // A journal file that doesn't exist means no entries and no damage, whereas a file that exists
    // but is empty counts as damaged.
    EXPECT_TRUE(journal.entries().empty());
    journal.RecordUnitTemp(UnitTempKind::Handler, "\\FWA001.tmp");
    journal.RecordUnitTemp(UnitTempKind::Upload, "\\FW0002.tmp");
    journal.RecordAside({"\\HDD\\APP\\FW0003.tmp", "\\HDD\\APP\\Settings.ini", 1234});
    // T1 is recorded as Preparing here and as Installing below. The phase belongs to the
    // transaction and the latest record sets it, so T1 reads back as Installing with this file
    // still in its list.
    journal.RecordTransactionFile("T1", TransactionPhase::Preparing,
                                  {"\\HDD\\A b.bin", "\\HDD\\FW0004.tmp", "", 10, std::nullopt});
    journal.RecordTransactionFile("T1", TransactionPhase::Installing,
                                  {"\\HDD\\c.bin", "\\HDD\\FW0005.tmp", "\\HDD\\FW0006.tmp", 20, 30});
    // a second child moving the same target adds its own line after the
    // first (the version it sets aside is the first one's new one); the
    // same record again is one line
    journal.RecordTransactionFile("T1", TransactionPhase::Installing,
                                  {"\\HDD\\A b.bin", "\\HDD\\FW0007.tmp", "\\HDD\\FW0008.tmp", 12, 10});
    journal.RecordTransactionFile("T1", TransactionPhase::Installing,
                                  {"\\HDD\\A b.bin", "\\HDD\\FW0007.tmp", "\\HDD\\FW0008.tmp", 12, 10});
    // A phase can be recorded without files; T2 must still read back as a transaction of its own.
    journal.RecordTransaction("T2", TransactionPhase::Cleaning, {});
    journal.RecordPcKept({"\\HDD\\APP\\Settings.ini", (dir / "state/2731X.old/FW0009.tmp").string(), 300, 320});
    journal.RecordNand(nand);
  }
  // the temporary names of the rewrite are gone with it
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename(), file.filename());

  // A new object on the same path knows only what the file holds, which stands for the restart.
  UnitJournal again(file);
  ASSERT_FALSE(again.damage()) << *again.damage();
  const JournalEntries& e = again.entries();
  EXPECT_EQ(e.temps, (std::vector<UnitTempEntry>{{UnitTempKind::Handler, "\\FWA001.tmp"},
                                                 {UnitTempKind::Upload, "\\FW0002.tmp"}}));
  EXPECT_EQ(e.asides, (std::vector<AsideEntry>{{"\\HDD\\APP\\FW0003.tmp", "\\HDD\\APP\\Settings.ini", 1234}}));
  // The size is asserted because the lines below index into the list.
  ASSERT_EQ(e.transactions.size(), 2u);
  EXPECT_EQ(e.transactions[0].phase, TransactionPhase::Installing);
  EXPECT_EQ(e.transactions[0].files,
            (std::vector<TransactionFile>{{"\\HDD\\A b.bin", "\\HDD\\FW0004.tmp", "", 10, std::nullopt},
                                          {"\\HDD\\c.bin", "\\HDD\\FW0005.tmp", "\\HDD\\FW0006.tmp", 20, 30},
                                          {"\\HDD\\A b.bin", "\\HDD\\FW0007.tmp", "\\HDD\\FW0008.tmp", 12, 10}}));
  EXPECT_EQ(e.transactions[1].phase, TransactionPhase::Cleaning);
  EXPECT_EQ(e.nand, nand);
  EXPECT_EQ(e.pc_kept, (std::vector<PcKeptEntry>{
                           {"\\HDD\\APP\\Settings.ini", (dir / "state/2731X.old/FW0009.tmp").string(), 300, 320}}));

  // These six clears leave only the handler's entry, so the file must still exist after them.
  // Clearing that one removes the file.
  again.ClearNand();
  again.ClearPcKept("\\HDD\\APP\\Settings.ini");
  again.ClearTransaction("T1");
  again.ClearTransaction("T2");
  again.ClearAside("\\HDD\\APP\\FW0003.tmp");
  again.ClearUnitTemp("\\FW0002.tmp");
  EXPECT_TRUE(fs::exists(file));
  again.ClearUnitTemp("\\FWA001.tmp");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(UnitJournal(file).entries().empty());
}

// The move of a transaction's new version is recorded with its temporary
// name; that name's upload entry goes in the same record (recovery deletes
// the name with the transaction), so the clear after the move writes
// nothing. Read back from the records alone, before any compaction.
TEST(UnitJournalTest, ATransactionFileRecordTakesItsTemporaryNamesEntryWithIt) {
  TemporaryDirectory dir;
  const fs::path file = dir / "state/2731X.journal";
  UnitJournal journal(file);
  journal.RecordUnitTemp(UnitTempKind::Handler, "\\FWA001.tmp");
  journal.RecordUnitTemps(UnitTempKind::Upload, {"\\FW0002.tmp", "\\FW0003.tmp"});
  journal.RecordTransaction("T1", TransactionPhase::Installing, {});
  // The second name, \FW0002.tmp, is the one recorded as an upload above. That match is what takes
  // the upload entry out; \FW0003.tmp isn't named here and stays.
  journal.RecordTransactionFile("T1", TransactionPhase::Installing,
                                {"\\HDD\\a.bin", "\\FW0002.tmp", "", 10, std::nullopt});
  // The size is taken after the transaction's record and before the clear. Records are added to
  // the file, so an equal size afterwards shows that the clear wrote nothing.
  const uintmax_t size = fs::file_size(file);
  journal.ClearUnitTemp("\\FW0002.tmp");
  EXPECT_EQ(fs::file_size(file), size);

  const std::vector<UnitTempEntry> left{{UnitTempKind::Handler, "\\FWA001.tmp"},
                                        {UnitTempKind::Upload, "\\FW0003.tmp"}};
  EXPECT_EQ(journal.entries().temps, left);
  UnitJournal replayed(file);
  ASSERT_FALSE(replayed.damage()) << *replayed.damage();
  // The entries kept in memory and those rebuilt from the file must agree, or recovery after a
  // restart would work from a different state than the run had.
  EXPECT_EQ(replayed.entries(), journal.entries());
  // the index follows the read-back entries: a repeated record is still one
  replayed.RecordTransactionFile("T1", TransactionPhase::Installing,
                                 {"\\HDD\\a.bin", "\\FW0002.tmp", "", 10, std::nullopt});
  EXPECT_EQ(replayed.entries().transactions.at(0).files.size(), 1u);
  // \FW0003.tmp was recorded behind \FW0002.tmp, which has since gone from the list. Its clear
  // must still find the right entry and leave the handler's.
  replayed.ClearUnitTemp("\\FW0003.tmp");
  EXPECT_EQ(replayed.entries().temps, (std::vector<UnitTempEntry>{left[0]}));
}

TEST(UnitJournalTest, DamagedFileIsReportedAndNeverOverwritten) {
  struct Case {
    const char* text;
    const char* damage;
  };
  const Case cases[] = {
      {"", "empty file"},
      {"zelfwupd-journal 2\n", "line 1: not a journal"},
      {"zelfwupd-journal 1\nupload\t\\FW0001.tmp", "line 2: cut short"},
      {"zelfwupd-journal 1\nupload\tFW0001.tmp\n", "line 2: bad upload entry"},
      {"zelfwupd-journal 1\naside\t\\a\t\\b\t12x\n", "line 2: bad aside entry"},
      {"zelfwupd-journal 1\nfile\tT\t\\a\t\\b\t\t1\t-\n", "line 2: file entry without its transaction"},
      {"zelfwupd-journal 1\ntransaction\tT\tinstalling\nfile\tT\t\\a\t\\b\t\\c\t1\t-\n",
       "line 3: bad file entry"},
      {"zelfwupd-journal 1\ntransaction\tT\tdone\n", "line 2: bad transaction entry"},
      {"zelfwupd-journal 1\nnand\twriting\t/b\t\\h\t1\t2\nnand\twriting\t/b\t\\h\t1\t2\n",
       "line 3: bad nand entry"},
      {"zelfwupd-journal 1\nnand\twriting\t/b\t\\h\t1\t2\t2\t12345\n", "line 2: bad nand entry"},
      {"zelfwupd-journal 1\nnand\twriting\t/b\t\\h\t1\t2\t2\n", "line 2: bad nand entry"},
      {"zelfwupd-journal 1\nupload\t\\FW%2\n", "line 2: bad escape"},
      {"zelfwupd-journal 1\nrename\t\\a\n", "line 2: unknown entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TemporaryDirectory dir;
    const fs::path file = dir / "2731X.journal";
    WriteFileBytes(file, c.text);
    UnitJournal journal(file);
    // The constructor reports damage through damage() and doesn't throw, so the caller can read
    // the reason. The changing calls below are the ones that throw.
    ASSERT_TRUE(journal.damage());
    EXPECT_EQ(*journal.damage(), c.damage);
    EXPECT_THROW(journal.RecordUnitTemp(UnitTempKind::Upload, "\\FW0009.tmp"), Error);
    // Clearing is refused as well, although no nand entry was read: a rewrite from the entries in
    // memory would lose what the damaged file still holds.
    EXPECT_THROW(journal.ClearNand(), Error);
    EXPECT_EQ(ReadFileBytes(file), c.text);
  }
}

TEST(UnitJournalTest, ANandLineOfAnEarlierVersionReadsWithoutTheBackupsChecksum) {
  std::string damage;
  std::optional<JournalEntries> read =
      ParseJournal("zelfwupd-journal 1\nnand\twriting\t/s/2731A.Nand.bkp\t\\FWA001.tmp\t256\t2048\n", &damage);
  // This assertion must come before read is used: with a parse failure the optional is empty and
  // damage holds the reason.
  ASSERT_TRUE(read) << damage;
  EXPECT_EQ(read->nand, (NandEntry{NandPhase::Writing, "/s/2731A.Nand.bkp", "\\FWA001.tmp", 256, 2048, std::nullopt}));
  // and a checked one as it is written
  read->nand->backup = NandBackupCheck{524288, 0xABCDEF0123456789};
  // The backup's size is written in decimal and its checksum in lower-case hex without a prefix.
  EXPECT_THAT(FormatJournal(*read), ::testing::HasSubstr("\t256\t2048\t524288\tabcdef0123456789\n"));
  // The damage pointer may be null when the caller doesn't need the reason.
  EXPECT_EQ(ParseJournal(FormatJournal(*read), nullptr), read);
}

TEST(UnitJournalTest, OneFilePerSerialUnderTheStateFolder) {
  const char* state = getenv("XDG_STATE_HOME");
  const char* home = getenv("HOME");
  // Copies are needed because setenv may invalidate the text getenv returned. The two pointers are
  // used later only to tell whether the variable was set.
  const std::string saved_state = state ? state : "";
  const std::string saved_home = home ? home : "";

  setenv("XDG_STATE_HOME", "/var/st", 1);
  EXPECT_EQ(JournalPathForSerial("2731ABC"), fs::path("/var/st/zelfwupd/2731ABC.journal"));
  setenv("HOME", "/home/u", 1);
  // empty or relative: no setting, so the folder never depends on where the
  // program was started
  for (const char* unusable : {"", "state", "./state"}) {
    setenv("XDG_STATE_HOME", unusable, 1);
    EXPECT_EQ(JournalPathForSerial("2731ABC"), fs::path("/home/u/.local/state/zelfwupd/2731ABC.journal"))
        << unusable;
  }
  // without HOME (a bare environment) the user database names the home folder
  unsetenv("XDG_STATE_HOME");
  for (const char* unusable : {"", "home"}) {
    setenv("HOME", unusable, 1);
    // The expected folder comes from the effective user's entry, so the test holds for whichever
    // account runs it.
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(JournalPathForSerial("2731ABC"),
              fs::path(user->pw_dir) / ".local/state/zelfwupd/2731ABC.journal");
  }
  unsetenv("HOME");
  // Three steps up take off "zelfwupd", "state" and ".local", which leaves the home folder.
  EXPECT_EQ(JournalFolder().parent_path().parent_path().parent_path(), fs::path(getpwuid(geteuid())->pw_dir));
  // The serial becomes a file name, so an empty one, a space, or a slash that would lead to
  // another folder is an error.
  for (const char* bad : {"", "../2731", "27 31", "2731/x"}) EXPECT_THROW(JournalPathForSerial(bad), Error) << bad;

  // A variable that was unset is unset again and not set to empty, which keeps the two states
  // apart for later tests.
  if (state) setenv("XDG_STATE_HOME", saved_state.c_str(), 1); else unsetenv("XDG_STATE_HOME");
  if (home) setenv("HOME", saved_home.c_str(), 1); else unsetenv("HOME");
}

// The text names the journal and the system's message, never a bare number.
TEST(UnitJournalTest, UnwritableFolderFailsTheRecordNamingTheFileAndWhy) {
  // The expected text comes from the language library, so it must be loaded before the journal
  // fails. The guard frees it on each way out of the test, a failed assertion included.
  ASSERT_EQ(LoadLanguageLibraries(BinDir(), 0x0409), LanguageLoadResult::kOk);
  UndoGuard free_languages([] { FreeLanguageLibraries(); });
  TemporaryDirectory dir;
  // A plain file in the folder's place makes creating the folder fail even for root, whom
  // read-only permissions would not stop.
  WriteFileBytes(dir / "blocker", "a file where the folder should be");
  // Opening the journal here doesn't fail yet; the error comes with the first record, which is the
  // first need to write.
  UnitJournal journal(dir / "blocker" / "2731X.journal");
  try {
    journal.RecordUnitTemp(UnitTempKind::Upload, "\\FW0001.tmp");
    FAIL() << "no error";
  } catch (const Error& e) {
    // Formatting with an empty system message gives the fixed beginning of the text. The real text
    // must start with it and be longer, which shows that a system message follows without fixing
    // its wording, as that depends on the system.
    const std::string named = FormatText(LoadLanguageString(text_id::kPcFileNotWritten),
                                         (dir / "blocker" / "2731X.journal").string(), std::string());
    EXPECT_THAT(e.what(), ::testing::StartsWith(named));
    EXPECT_GT(std::string(e.what()).size(), named.size()) << "the system's message is missing";
    // This rules out an error number in brackets, such as "(20)", anywhere in the text.
    EXPECT_THAT(e.what(), ::testing::Not(::testing::ContainsRegex("\\([0-9]+\\)")));
  }
}

}  // namespace
}  // namespace zelfw::testing
