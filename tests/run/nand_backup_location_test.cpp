// Where the NAND backup goes: in the state folder by the unit's serial
// number, never beside the package (a second unit updated from the same
// package folder would overwrite it), and always as an absolute path; and
// which existing files under its names the NAND step may replace: only
// those the program made.
#include "run/nand/backup_location.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "platform/base/error.h"
#include "platform/base/undo_guard.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "run/nand/backup_file.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;

class NandBackupLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_STATE_HOME")) saved_state_ = old;
    saved_cwd_ = fs::current_path();
  }
  void TearDown() override {
    if (saved_state_) ::setenv("XDG_STATE_HOME", saved_state_->c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
    fs::current_path(saved_cwd_);
  }

  TemporaryDirectory dir_;
  std::optional<std::string> saved_state_;
  fs::path saved_cwd_;
};

TEST_F(NandBackupLocationTest, OneBackupPerUnitSerialInTheStateFolder) {
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  const fs::path state = dir_ / "state" / "zelfwupd";
  EXPECT_EQ(NandBackupPath("", std::string("2731AAAAAAAAA")), (state / "2731AAAAAAAAA.Nand.bkp").string());
  EXPECT_EQ(NandBackupPath("", std::string("2731BBBBBBBBB")), (state / "2731BBBBBBBBB.Nand.bkp").string());
  EXPECT_EQ(NandBackupPath("", std::nullopt), (state / "Nand.bkp").string());
  // a serial that cannot be part of a file name is refused, never shared
  EXPECT_THROW(NandBackupPath("", std::string("../2731")), Error);
}

TEST_F(NandBackupLocationTest, RelativePlacesAreStoredAbsolute) {
  fs::current_path(dir_.path());
  // a relative state folder is no setting (the backup would depend on where
  // the program was started): the home folder's is used; a relative
  // --nand-backup resolves here
  ::setenv("XDG_STATE_HOME", "state", 1);
  const char* home = std::getenv("HOME");
  const std::optional<std::string> saved_home = home ? std::optional<std::string>(home) : std::nullopt;
  ::setenv("HOME", (dir_ / "home").c_str(), 1);
  UndoGuard put_home_back([&] {
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1); else ::unsetenv("HOME");
  });
  EXPECT_EQ(NandBackupPath("", std::string("2731A")),
            (fs::path(dir_.path()) / "home" / ".local" / "state" / "zelfwupd" / "2731A.Nand.bkp").string());
  EXPECT_EQ(NandBackupPath("keep/../my.bkp", std::string("2731A")), (fs::path(dir_.path()) / "my.bkp").string());
  EXPECT_EQ(NandBackupPath("/abs/N.bkp", std::nullopt), "/abs/N.bkp");
}

// What lies under the backup's names before a run, and whether the run may
// go on. A file is replaced only when the unit's journal records it as this
// unit's backup (with its size and CRC-64) and keeping it as ".prev"
// deletes nothing; a ".part" only when it is that recorded step's leftover.
TEST_F(NandBackupLocationTest, AChosenBackupReplacesOnlyTheBackupTheJournalRecords) {
  ASSERT_EQ(LoadLanguageLibraries(BinDir(), 0x0409), LanguageLoadResult::kOk);
  UndoGuard free_languages([] { FreeLanguageLibraries(); });
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  const std::string backup = (dir_ / "mine" / "gps.bkp").string();
  const std::string blocks(4096, 'n');
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool recorded;          // the journal's NAND entry names this backup, measured as it is
    std::string refused;    // the name the refusal gives; "" when the run may go on
  };
  const Case cases[] = {
      {"nothing there", [] {}, false, ""},
      {"a user's document", [&] { WriteFileBytes(backup, "my thesis"); }, false, backup},
      {"a link to a document",
       [&] {
         WriteFileBytes(dir_ / "thesis", "my thesis");
         fs::create_symlink(dir_ / "thesis", backup);
       },
       false, backup},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(backup.c_str(), 0600), 0); }, false, backup},
      {"the recorded backup", [&] { WriteFileBytes(backup, blocks); }, true, ""},
      {"the recorded backup, changed since",
       [&] {
         WriteFileBytes(backup, blocks);
         WriteFileBytes(backup, std::string(4096, 'x'));
       },
       true, backup},
      {"the recorded backup beside a .prev nothing shows is ours",
       [&] {
         WriteFileBytes(backup, blocks);
         WriteFileBytes(backup + ".prev", "my notes");
       },
       true, backup + ".prev"},
      {"a .part of nobody's run", [&] { WriteFileBytes(backup + ".part", "my draft"); }, false, backup + ".part"},
      {"the recorded step's .part", [&] { WriteFileBytes(backup + ".part", "half the blocks"); }, true, ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "mine");
    fs::create_directories(dir_ / "mine");
    c.plant();
    std::optional<NandEntry> recorded;
    if (c.recorded) {
      recorded = NandEntry{NandPhase::ReadComplete, backup, "\\FWA001.tmp", 2, 2048, std::nullopt};
      // what the read recorded: these blocks, whatever the file holds now
      WriteFileBytes(dir_ / "as-read", blocks);
      recorded->backup = MeasureBackup((dir_ / "as-read").string());
      ASSERT_NE(recorded->backup, std::nullopt);
    }
    const std::optional<std::string> refused = RefusedBackupPlace(backup, recorded);
    if (c.refused.empty()) {
      EXPECT_EQ(refused, std::nullopt) << c.what;
    } else {
      ASSERT_NE(refused, std::nullopt) << c.what;
      EXPECT_EQ(*refused, FormatText(LoadLanguageString(text_id::kNandBackupNotOurs), c.refused)) << c.what;
    }
  }
}

// In the state folder every name is the program's own: its last backup is
// replaced (kept as ".prev"), a link under ".part" or ".prev" is simply
// removed later, but a link, another user's file or a folder under the
// backup's own name, or a state folder others may write to, is refused.
TEST_F(NandBackupLocationTest, InTheStateFolderOnlyWhatCannotBeOursIsRefused) {
  ASSERT_EQ(LoadLanguageLibraries(BinDir(), 0x0409), LanguageLoadResult::kOk);
  UndoGuard free_languages([] { FreeLanguageLibraries(); });
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  const fs::path state = dir_ / "state" / "zelfwupd";
  const std::string backup = NandBackupPath("", std::string("2731A"));
  WriteFileBytes(dir_ / "victim", "root's file");
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::optional<uint32_t> refusal;  // the text, naming `name`
    std::string name;
  };
  const Case cases[] = {
      {"a first run", [] {}, std::nullopt, ""},
      {"the last backup and its .prev",
       [&] {
         WriteFileBytes(backup, "blocks");
         WriteFileBytes(backup + ".prev", "older blocks");
       },
       std::nullopt, ""},
      {"a link as .part", [&] { fs::create_symlink(dir_ / "victim", backup + ".part"); }, std::nullopt, ""},
      {"a link as .prev", [&] { fs::create_symlink(dir_ / "victim", backup + ".prev"); }, std::nullopt, ""},
      {"a link as the backup", [&] { fs::create_symlink(dir_ / "victim", backup); }, text_id::kOwnFileRefused, backup},
      {"a folder as the backup", [&] { fs::create_directory(backup); }, text_id::kOwnFileRefused, backup},
      {"a state folder open to all", [&] { ASSERT_EQ(::chmod(state.c_str(), 0777), 0); },
       text_id::kOwnFileOpenToOthers, state.string()},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "state");
    fs::create_directories(state);
    ASSERT_EQ(::chmod(state.c_str(), 0700), 0);
    c.plant();
    const std::optional<std::string> refused = RefusedBackupPlace(backup, std::nullopt);
    if (!c.refusal) {
      EXPECT_EQ(refused, std::nullopt) << c.what;
    } else {
      ASSERT_NE(refused, std::nullopt) << c.what;
      EXPECT_EQ(*refused, FormatText(LoadLanguageString(*c.refusal), c.name)) << c.what;
    }
    EXPECT_EQ(ReadFileBytes(dir_ / "victim"), "root's file") << c.what;
  }
}

}  // namespace
}  // namespace zelfw::testing
