// Recovery over a simulated unit left as a pulled cable leaves it: a
// formatted NAND with its backup on the PC, transactions half installed and
// committed, a set-aside file, an upload and handler copies.
#include "run/recovery/recover_unit.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "platform/formats/crc64/crc64.h"
#include "platform/lang/language.h"
#include "sim/sim_config.h"
#include "sim/sim_state.h"
#include "tests/support/folder_bytes.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kHandler = "\\FWA001.tmp";

// Counts the remote calls that the simulated unit's faults count.
class CountingApi : public RemoteApi {
 public:
  CountingApi(std::unique_ptr<RemoteApi> inner, uint64_t& calls) : inner_(std::move(inner)), calls_(calls) {}
  long OpenConnection(const char* name, long* status) override { return inner_->OpenConnection(name, status); }
  void CloseConnection() override { inner_->CloseConnection(); }
  long RapiUninit() override { return inner_->RapiUninit(); }
  uint32_t GetLastError() override { return inner_->GetLastError(); }
  Handle CreateFileW(const std::string& p, uint32_t a, uint32_t s, uint32_t c, uint32_t f) override {
    return (++calls_, inner_->CreateFileW(p, a, s, c, f));
  }
  int ReadFile(Handle h, void* b, uint32_t n, uint32_t* d) override { return (++calls_, inner_->ReadFile(h, b, n, d)); }
  int WriteFile(Handle h, const void* b, uint32_t n, uint32_t* d) override {
    return (++calls_, inner_->WriteFile(h, b, n, d));
  }
  int CloseHandle(Handle h) override { return (++calls_, inner_->CloseHandle(h)); }
  uint32_t GetFileSize(Handle h, uint32_t* high) override { return (++calls_, inner_->GetFileSize(h, high)); }
  uint32_t GetFileAttributesW(const std::string& p) override { return (++calls_, inner_->GetFileAttributesW(p)); }
  int SetFileAttributesW(const std::string& p, uint32_t a) override {
    return (++calls_, inner_->SetFileAttributesW(p, a));
  }
  int DeleteFileW(const std::string& p) override { return (++calls_, inner_->DeleteFileW(p)); }
  int MoveFileW(const std::string& f, const std::string& t) override { return (++calls_, inner_->MoveFileW(f, t)); }
  int CreateDirectoryW(const std::string& p) override { return (++calls_, inner_->CreateDirectoryW(p)); }
  int GetDiskFreeSpaceExW(const std::string& v, uint64_t* a, uint64_t* b, uint64_t* c) override {
    return (++calls_, inner_->GetDiskFreeSpaceExW(v, a, b, c));
  }
  long RegOpenKeyExW(RegKey r, const std::string& k, RegKey* o) override { return (++calls_, inner_->RegOpenKeyExW(r, k, o)); }
  long RegQueryValueExW(RegKey k, const std::string& n, uint32_t* t, uint8_t* d, uint32_t* s) override {
    return (++calls_, inner_->RegQueryValueExW(k, n, t, d, s));
  }
  long RegSetValueExW(RegKey k, const std::string& n, uint32_t t, const uint8_t* d, uint32_t s) override {
    return (++calls_, inner_->RegSetValueExW(k, n, t, d, s));
  }
  long RegCloseKey(RegKey k) override { return (++calls_, inner_->RegCloseKey(k)); }
  int Invoke(const std::string& l, const std::string& f, uint32_t n, const uint8_t* in, uint32_t* on,
             uint8_t** out) override {
    return (++calls_, inner_->Invoke(l, f, n, in, on, out));
  }

 private:
  std::unique_ptr<RemoteApi> inner_;
  uint64_t& calls_;
};

class RecoverUnitTest : public SimUnitTest {
 protected:
  static void SetUpTestSuite() { LoadLanguageLibraries(BinDir(), 0x0409); }

  fs::path OnUnit(const std::string& unit_path) const {
    std::string rel = unit_path.substr(1);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return unit_dir() / "fs" / rel;
  }
  void Put(const std::string& unit_path, const std::string& bytes) {
    fs::create_directories(OnUnit(unit_path).parent_path());
    WriteFileBytes(OnUnit(unit_path), bytes);
  }
  std::optional<std::string> Get(const std::string& unit_path) const {
    if (!fs::exists(OnUnit(unit_path))) return std::nullopt;
    return ReadFileBytes(OnUnit(unit_path));
  }

  fs::path journal_path() const { return dir_ / "state" / "2731ABCDEFGHIJK.journal"; }
  std::string backup() const { return (dir_ / "Nand.bkp").string(); }

  // The unit and the journal as a cable pulled in the middle of an update
  // leaves them.
  void MakePulledUnit(std::vector<sim::FaultRule> faults = {}) {
    sim::SimUnitOptions options;
    options.nand_blocks = 130;  // the write-back takes two requests
    options.nand_block_size = 512;
    sim::SimUnitConfig config = Config(options);
    config.faults = std::move(faults);
    MakeUnit(config);

    nand_before_ = ReadFileBytes(unit_dir() / "nand.img");
    WriteFileBytes(backup(), nand_before_);
    WriteFileBytes(unit_dir() / "nand.img", std::string(nand_before_.size(), '\xFF'));
    sim::WriteSimUnitState(unit_dir(), {0, false});

    Put(kHandler, "handler");
    Put("\\FW0501.tmp", "earlier handler");
    Put("\\FW0401.tmp", "half an upl");
    // T1, installing: a.bin swapped already, b.bin still old with its new
    // version uploaded, c.bin new and moved in
    Put("\\HDD\\APP\\FW0101.tmp", "old-a");
    Put("\\HDD\\APP\\a.bin", "new-a-content");
    Put("\\HDD\\APP\\b.bin", "old-b");
    Put("\\HDD\\APP\\FW0103.tmp", "new-bbb");
    Put("\\HDD\\APP\\c.bin", "new-c");
    Put("\\HDD\\APP\\FW0105.tmp", "removed-r");  // r.dat, set aside to be removed
    // T2, cleaning: its old version still aside
    Put("\\HDD\\MAPS\\m.idx", "new-m-longer");
    Put("\\HDD\\MAPS\\FW0201.tmp", "old-m");
    Put("\\HDD\\MAPS\\FW0202.tmp", "removed-q");  // q.dat, removed for good
    // Settings.ini set aside, its replacement never moved in
    Put("\\HDD\\APP\\FW0301.tmp", "settings-old");

    UnitJournal journal(journal_path());
    journal.RecordUnitTemp(UnitTempKind::Handler, "\\FW0501.tmp");
    journal.RecordUnitTemp(UnitTempKind::Handler, kHandler);
    journal.RecordUnitTemp(UnitTempKind::Upload, "\\FW0401.tmp");
    journal.RecordAside({"\\HDD\\APP\\FW0301.tmp", "\\HDD\\APP\\Settings.ini", 12});
    journal.RecordTransaction(
        "T1", TransactionPhase::Installing,
        {{"\\HDD\\APP\\a.bin", "\\HDD\\APP\\FW0100.tmp", "\\HDD\\APP\\FW0101.tmp", 13, 5},
         {"\\HDD\\APP\\b.bin", "\\HDD\\APP\\FW0103.tmp", "\\HDD\\APP\\FW0102.tmp", 7, 5},
         {"\\HDD\\APP\\c.bin", "\\HDD\\APP\\FW0104.tmp", "", 5, std::nullopt},
         {"\\HDD\\APP\\r.dat", "", "\\HDD\\APP\\FW0105.tmp", 0, 9}});
    journal.RecordTransaction(
        "T2", TransactionPhase::Cleaning,
        {{"\\HDD\\MAPS\\m.idx", "\\HDD\\MAPS\\FW0200.tmp", "\\HDD\\MAPS\\FW0201.tmp", 12, 5},
         {"\\HDD\\MAPS\\q.dat", "", "\\HDD\\MAPS\\FW0202.tmp", 0, 9}});
    // deleted once its item was done, before the journal heard of it
    journal.RecordAside({"\\HDD\\APP\\FW0306.tmp", "\\HDD\\APP\\gone.dat", 4});
    journal.RecordNand({NandPhase::Formatting, backup(), kHandler, 130, 512, std::nullopt});
  }

  // Connects a fresh link to the unit, as a new run does; nothing when the
  // connection itself fails.
  Ref<zelCFWRAPI> Connect() {
    ReleaseFWRAPI();
    Ref<zelCFWRAPI> rapi = GetFWRAPI();
    rapi->Connect();
    return rapi;
  }

  RecoveryResult RecoverAsANewRun() {
    Ref<zelCFWRAPI> rapi = Connect();
    UnitJournal journal(journal_path());
    RecoveryResult result = RecoverUnit(*rapi, journal);
    rapi->Disconnect();
    return result;
  }

  void ExpectPutRight() {
    EXPECT_EQ(ReadFileBytes(unit_dir() / "nand.img"), nand_before_) << "NAND not written back";
    EXPECT_TRUE(sim::ReadSimUnitState(unit_dir()).nand_mounted);
    EXPECT_EQ(ReadFileBytes(backup()), nand_before_) << "backup touched";
    EXPECT_EQ(Get("\\HDD\\APP\\a.bin"), "old-a");
    EXPECT_EQ(Get("\\HDD\\APP\\b.bin"), "old-b");
    EXPECT_EQ(Get("\\HDD\\APP\\c.bin"), std::nullopt);
    EXPECT_EQ(Get("\\HDD\\APP\\r.dat"), "removed-r") << "an uncommitted removal goes back";
    EXPECT_EQ(Get("\\HDD\\MAPS\\q.dat"), std::nullopt) << "a committed removal stays done";
    EXPECT_EQ(Get("\\HDD\\MAPS\\m.idx"), "new-m-longer");
    EXPECT_EQ(Get("\\HDD\\APP\\Settings.ini"), "settings-old");
    for (const auto& e : fs::recursive_directory_iterator(unit_dir() / "fs"))
      EXPECT_THAT(e.path().filename().string(), ::testing::Not(::testing::StartsWith("FW")))
          << e.path() << " left on the unit";
    EXPECT_FALSE(fs::exists(journal_path())) << "journal not cleared";
  }

  std::string nand_before_;
};

TEST_F(RecoverUnitTest, PutsEveryEntryRightAndLogsEachStep) {
  MakePulledUnit();

  RecoveryResult result = RecoverAsANewRun();

  EXPECT_TRUE(result.clean());
  EXPECT_EQ(result.resolved, 8u);
  ExpectPutRight();
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("NAND written back from " + backup()));
  EXPECT_THAT(log, HasSubstr("Restored \\HDD\\APP\\a.bin from \\HDD\\APP\\FW0101.tmp."));
  EXPECT_THAT(log, HasSubstr("Transaction T1 rolled back."));
  EXPECT_THAT(log, HasSubstr("Transaction T2: leftovers deleted."));
  EXPECT_THAT(log, HasSubstr("Deleted \\FW0501.tmp, the handler copy of an earlier update."));
  EXPECT_THAT(log, HasSubstr("\\HDD\\APP\\FW0306.tmp is already gone."));
  EXPECT_THAT(log, HasSubstr("Recovery complete."));
  // the backup is only written from, never read into
  EXPECT_TRUE(spy_->Invokes("zelFWSysNandRead").empty());
}

TEST_F(RecoverUnitTest, EmptyJournalTouchesNothingAndLogsNothing) {
  MakeUnit(Config());
  RecoveryResult result = RecoverAsANewRun();
  EXPECT_TRUE(result.clean());
  EXPECT_EQ(result.resolved, 0u);
  EXPECT_EQ(Log(), "");
}

// Every run leaves its handler copy on the unit; the next run deletes it
// without calling the earlier run interrupted.
TEST_F(RecoverUnitTest, HandlerCopyOfAnEarlierRunIsDeletedQuietly) {
  MakeUnit(Config());
  Put(kHandler, "handler");
  UnitJournal(journal_path()).RecordUnitTemp(UnitTempKind::Handler, kHandler);

  EXPECT_TRUE(RecoverAsANewRun().clean());

  EXPECT_EQ(Get(kHandler), std::nullopt);
  EXPECT_FALSE(fs::exists(journal_path()));
  EXPECT_EQ(Log(), std::string("\r\nDeleted ") + kHandler + ", the handler copy of an earlier update.");
}

// A second pulled cable at any remote call of the recovery: the next run
// still ends with the unit put right.
TEST_F(RecoverUnitTest, RecoveryCutShortAtAnyCallIsFinishedByTheNext) {
  const fs::path base = dir_.path();
  // the remote calls of a whole recovery, the connection's included
  MakePulledUnit();
  uint64_t calls = 0;
  SetRemoteApiFactory([&] { return std::make_unique<CountingApi>(sim::OpenSimUnit(unit_dir()), calls); });
  ASSERT_TRUE(RecoverAsANewRun().clean());
  ASSERT_GT(calls, 60u);

  for (uint64_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE("fault at remote call " + std::to_string(n));
    ReleaseFWRAPI();
    fs::remove_all(base / "unit");
    fs::remove_all(base / "state");
    MakePulledUnit({{std::nullopt, n, kErrorNotConnected}});

    try {
      RecoverAsANewRun();
    } catch (const std::exception&) {
      // cut short: the journal holds what is left
    }
    ReleaseFWRAPI();
    sim::SimUnitConfig config = sim::ReadSimUnitConfig(unit_dir());
    config.faults.clear();
    sim::WriteSimUnitConfig(unit_dir(), config);

    RecoveryResult second = RecoverAsANewRun();
    EXPECT_TRUE(second.clean());
    ExpectPutRight();
    if (HasFailure()) break;
  }
}

// Every entry is checked before the first change: one that does not match
// leaves the unit and the journal byte for byte as they were, also the
// entries that would have matched.
TEST_F(RecoverUnitTest, JournalThatDoesNotMatchTheUnitChangesNothing) {
  MakePulledUnit();
  // the old version set aside was changed since
  Put("\\HDD\\APP\\FW0101.tmp", "changed by someone");
  const auto unit_before = WithoutShellMode(FolderBytes(unit_dir()));
  const std::string journal_before = ReadFileBytes(journal_path());

  RecoveryResult result = RecoverAsANewRun();

  EXPECT_FALSE(result.clean());
  EXPECT_EQ(result.resolved, 0u);
  EXPECT_THAT(result.mismatch, HasSubstr("\\HDD\\APP\\FW0101.tmp was changed"));
  EXPECT_THAT(Changed(unit_before, WithoutShellMode(FolderBytes(unit_dir()))), ::testing::IsEmpty());
  EXPECT_EQ(ReadFileBytes(journal_path()), journal_before);
  EXPECT_THAT(Log(), HasSubstr("Journal entry kept, it no longer matches the unit: \\HDD\\APP\\FW0101.tmp was changed"));
  EXPECT_THAT(Log(), HasSubstr("nothing on the unit was changed"));
}

// A NAND backup that does not match stops the recovery before any file on
// the unit is touched.
TEST_F(RecoverUnitTest, NandEntryThatDoesNotMatchStopsBeforeTheFiles) {
  MakePulledUnit();
  WriteFileBytes(backup(), nand_before_.substr(0, 512));
  const std::string formatted = ReadFileBytes(unit_dir() / "nand.img");

  RecoveryResult result = RecoverAsANewRun();

  EXPECT_FALSE(result.clean());
  EXPECT_EQ(result.kept, 1u);
  EXPECT_EQ(ReadFileBytes(unit_dir() / "nand.img"), formatted);
  EXPECT_EQ(Get("\\HDD\\APP\\a.bin"), "new-a-content");
  EXPECT_EQ(Get(kHandler), "handler") << "the kept NAND entry still needs its handler";
  UnitJournal left(journal_path());
  EXPECT_TRUE(left.entries().nand);
  EXPECT_EQ(left.entries().transactions.size(), 2u);
  EXPECT_EQ(left.entries().temps.size(), 3u);
}

// Recovery deletes and moves only what the program made: a journal naming
// any other file is damaged, and neither the file nor the journal changes.
TEST_F(RecoverUnitTest, JournalNamingAFileTheProgramDidNotMakeIsDamaged) {
  struct Case {
    const char* what;
    JournalEntries entries;
  };
  const Case cases[] = {
      {"upload", {{{UnitTempKind::Upload, "\\HDD\\APP\\Settings.ini"}}, {}, {}, {}, std::nullopt}},
      {"handler", {{{UnitTempKind::Handler, "\\HDD\\APP\\Settings.ini"}}, {}, {}, {}, std::nullopt}},
      {"aside", {{}, {{"\\HDD\\APP\\Settings.ini", "\\HDD\\APP\\x.ini", 12}}, {}, {}, std::nullopt}},
      {"transaction's new version",
       {{}, {}, {{"T1", TransactionPhase::Installing, {{"\\HDD\\APP\\x.ini", "\\HDD\\APP\\Settings.ini", "", 12, std::nullopt}}}}, {}, std::nullopt}},
      {"transaction's old version",
       {{}, {}, {{"T1", TransactionPhase::Cleaning, {{"\\HDD\\APP\\x.ini", "\\FW0001.tmp", "\\HDD\\APP\\Settings.ini", 3, 12}}}}, {}, std::nullopt}},
      {"PC copy", {{}, {}, {}, {{"\\HDD\\APP\\x.ini", "/etc/passwd", 12, 3}}, std::nullopt}},
  };
  MakeUnit(Config());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("\\HDD\\APP\\Settings.ini", "user's keys");
    fs::create_directories(journal_path().parent_path());
    WriteFileBytes(journal_path(), FormatJournal(c.entries));

    RecoveryResult result = RecoverAsANewRun();

    EXPECT_FALSE(result.clean());
    EXPECT_THAT(result.damage, HasSubstr("which this program did not make"));
    EXPECT_EQ(Get("\\HDD\\APP\\Settings.ini"), "user's keys");
    EXPECT_EQ(ReadFileBytes(journal_path()), FormatJournal(c.entries));
  }
}

// Two children of one transaction moved one target in turn; wherever the
// cable was pulled, the moves are undone last first and the original is back.
TEST_F(RecoverUnitTest, TargetMovedTwiceInOneTransactionGoesBackToItsOriginal) {
  const std::string target = "\\HDD\\APP\\Settings.ini";
  // the update's payload (7 bytes) replaced the original (8), then the INI
  // item's edited file (11) replaced the payload
  const TransactionFile update{target, "\\FW0011.tmp", "\\HDD\\APP\\FW0012.tmp", 7, 8};
  const TransactionFile edit{target, "\\FW0021.tmp", "\\HDD\\APP\\FW0022.tmp", 11, 7};
  struct State {
    const char* when;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<TransactionFile> records;
  };
  const State states[] = {
      {"update noted, nothing moved", {{target, "original"}, {"\\FW0011.tmp", "payload"}, {"\\FW0021.tmp", "edited file"}}, {update}},
      {"update in, edit noted", {{"\\HDD\\APP\\FW0012.tmp", "original"}, {target, "payload"}, {"\\FW0021.tmp", "edited file"}}, {update, edit}},
      {"payload set aside", {{"\\HDD\\APP\\FW0012.tmp", "original"}, {"\\HDD\\APP\\FW0022.tmp", "payload"}, {"\\FW0021.tmp", "edited file"}}, {update, edit}},
      {"edit in", {{"\\HDD\\APP\\FW0012.tmp", "original"}, {"\\HDD\\APP\\FW0022.tmp", "payload"}, {target, "edited file"}}, {update, edit}},
  };
  const fs::path base = dir_.path();
  for (const State& state : states) {
    SCOPED_TRACE(state.when);
    ReleaseFWRAPI();
    fs::remove_all(base / "unit");
    fs::remove_all(base / "state");
    MakeUnit(Config());
    UnitJournal journal(journal_path());
    for (const auto& [path, bytes] : state.files) {
      Put(path, bytes);
      // an upload still in the root is noted as one
      if (path.rfind("\\FW", 0) == 0) journal.RecordUnitTemp(UnitTempKind::Upload, path);
    }
    journal.RecordTransaction("T1", TransactionPhase::Installing, state.records);

    EXPECT_TRUE(RecoverAsANewRun().clean());

    EXPECT_EQ(Get(target), "original");
    for (const auto& e : fs::recursive_directory_iterator(unit_dir() / "fs"))
      EXPECT_THAT(e.path().filename().string(), ::testing::Not(::testing::StartsWith("FW"))) << e.path();
    EXPECT_FALSE(fs::exists(journal_path()));
  }
}

// A removal and an update of one file in one transaction: the file removed
// comes back, the new one goes.
TEST_F(RecoverUnitTest, RemovedAndUpdatedFileGoesBackToItsOriginal) {
  MakeUnit(Config());
  const std::string target = "\\HDD\\APP\\Voice.dat";
  Put("\\FW0031.tmp", "original");
  Put(target, "new voice");
  UnitJournal(journal_path())
      .RecordTransaction("T1", TransactionPhase::Installing,
                         {{target, "", "\\FW0031.tmp", 0, 8}, {target, "\\FW0032.tmp", "", 9, std::nullopt}});

  EXPECT_TRUE(RecoverAsANewRun().clean());

  EXPECT_EQ(Get(target), "original");
  EXPECT_EQ(Get("\\FW0031.tmp"), std::nullopt);
}

// A file written in place goes back to the old version kept on the PC,
// however far the write got; a PC copy that changed is kept with its entry.
TEST_F(RecoverUnitTest, FileWrittenInPlaceIsPutBackFromItsPcCopy) {
  MakeUnit(Config());
  const fs::path copies = dir_.path() / "state" / "2731ABCDEFGHIJK.old";
  fs::create_directories(copies);
  const std::string copy = (copies / "FW0041.tmp").string();
  WriteFileBytes(copy, "[A]\r\nkey=user\r\n");
  Put("\\HDD\\APP\\Settings.ini", "[A]\r\nk");  // cut after its first bytes
  UnitJournal(journal_path()).RecordPcKept({"\\HDD\\APP\\Settings.ini", copy, 15, 20});

  EXPECT_TRUE(RecoverAsANewRun().clean());

  EXPECT_EQ(Get("\\HDD\\APP\\Settings.ini"), "[A]\r\nkey=user\r\n");
  EXPECT_FALSE(fs::exists(copy)) << "the PC copy goes once written back";
  EXPECT_FALSE(fs::exists(journal_path()));
  EXPECT_THAT(Log(), HasSubstr("\\HDD\\APP\\Settings.ini put back from its copy on the PC"));

  // the copy no longer holds what was noted: nothing is written
  WriteFileBytes(copy, "other");
  Put("\\HDD\\APP\\Settings.ini", "[A]\r\nk");
  UnitJournal(journal_path()).RecordPcKept({"\\HDD\\APP\\Settings.ini", copy, 15, 20});
  RecoveryResult kept = RecoverAsANewRun();
  EXPECT_FALSE(kept.clean());
  EXPECT_EQ(Get("\\HDD\\APP\\Settings.ini"), "[A]\r\nk");
  EXPECT_TRUE(fs::exists(journal_path()));
}

TEST_F(RecoverUnitTest, DamagedJournalIsReportedAndKeptAsItIs) {
  MakeUnit(Config());
  fs::create_directories(journal_path().parent_path());
  WriteFileBytes(journal_path(), "zelfwupd-journal 1\nupload\t\\FW0401.tmp\nnand\tsomewhere\n");

  RecoveryResult result = RecoverAsANewRun();

  EXPECT_FALSE(result.clean());
  EXPECT_EQ(ReadFileBytes(journal_path()),
            "zelfwupd-journal 1\nupload\t\\FW0401.tmp\nnand\tsomewhere\n");
  EXPECT_THAT(Log(), HasSubstr("is damaged (line 3: bad nand entry)"));
}

TEST_F(RecoverUnitTest, NandCutBeforeTheFormatIsOnlyMountedAgain) {
  MakeUnit(Config());
  Put(kHandler, "handler");
  sim::WriteSimUnitState(unit_dir(), {0, false});
  WriteFileBytes(backup() + ".part", "partial");
  const std::string nand = ReadFileBytes(unit_dir() / "nand.img");
  {
    UnitJournal journal(journal_path());
    journal.RecordNand({NandPhase::Scanning, backup(), kHandler, 256, 2048, std::nullopt});
  }

  EXPECT_TRUE(RecoverAsANewRun().clean());

  EXPECT_TRUE(sim::ReadSimUnitState(unit_dir()).nand_mounted);
  EXPECT_EQ(ReadFileBytes(unit_dir() / "nand.img"), nand);
  EXPECT_FALSE(fs::exists(backup() + ".part"));
  EXPECT_FALSE(fs::exists(journal_path()));
  EXPECT_TRUE(spy_->Invokes("zelFWSysNandWrite").empty());
}

// A backup that is not the one read from this unit (another unit's, or one
// changed since) is never written into the NAND: the journal and the file
// stay, and the log says what to do.
TEST_F(RecoverUnitTest, ABackupThatChangedSinceItsReadIsNeverWrittenBack) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
  };
  const Case cases[] = {
      {"one byte changed", [](std::string& b) { b[300] ^= 0x01; }},
      {"another unit's NAND of the same size", [](std::string& b) { std::reverse(b.begin(), b.end()); }},
      {"another size", [](std::string& b) { b.resize(b.size() / 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Unlink();
    fs::remove_all(dir_ / "unit");
    fs::remove_all(dir_ / "state");
    MakeUnit(Config());
    Put(kHandler, "handler");
    const std::string nand = ReadFileBytes(unit_dir() / "nand.img");
    const std::string erased(nand.size(), '\xFF');
    WriteFileBytes(unit_dir() / "nand.img", erased);
    sim::WriteSimUnitState(unit_dir(), {0, false});
    const NandBackupCheck read{nand.size(), Crc64We(nand.data(), nand.size())};
    {
      UnitJournal journal(journal_path());
      journal.RecordNand({NandPhase::Writing, backup(), kHandler, 256, 2048, read});
    }
    std::string changed = nand;
    c.change(changed);
    WriteFileBytes(backup(), changed);
    const std::string journal_before = ReadFileBytes(journal_path());

    EXPECT_FALSE(RecoverAsANewRun().clean());

    EXPECT_EQ(ReadFileBytes(unit_dir() / "nand.img"), erased) << "written from a changed backup";
    EXPECT_TRUE(spy_->Invokes("zelFWSysNandWrite").empty());
    EXPECT_EQ(ReadFileBytes(journal_path()), journal_before);
    EXPECT_EQ(ReadFileBytes(backup()), changed);
    EXPECT_THAT(Log(), HasSubstr("does not match the one read from this unit"));
  }
}

}  // namespace
}  // namespace zelfw::testing
