// End to end: the unit carries the mark of an update cut short while its
// NAND was being rewritten, so that no later run, from another state folder,
// another user or another PC, takes the erased NAND for the unit's own and
// no desk tool writes the wrong backup over it.
#include <gmock/gmock.h>

#include <cstdlib>
#include <regex>

#include "tests/support/run_program.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kFailed = 1;

class CliUnitMarkTest : public ::testing::Test {
 protected:
  CliUnitMarkTest() {
    ::setenv("ZELFW_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
    UseState("a");
    ::setenv("LANG", "C", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("ZELFW_UNIT");
    ::setenv("ZELFW_CLOCK", "instant", 1);
    fs::copy(fs::path(SourceDir()) / "examples" / "package", package_, fs::copy_options::recursive);
    const Result r = Cli({"sim-unit", "create", unit_.string(), "--model", "2731", "--serial", kSerial, "--nand",
                          "64x2048", "--scan-polls", "0", "--format-polls", "0", "--files",
                          (fs::path(SourceDir()) / "examples" / "unit" / "fs").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    nand_ = ReadFileBytes(unit_ / "nand.img");
  }
  ~CliUnitMarkTest() override {
    for (const char* name : {"ZELFW_SETTINGS", "XDG_STATE_HOME", "ZELFW_CLOCK"}) ::unsetenv(name);
  }

  // The state folder of the next program: dir_/state-NAME.
  void UseState(const std::string& name) { ::setenv("XDG_STATE_HOME", (dir_ / ("state-" + name)).c_str(), 1); }
  fs::path State(const std::string& name, const std::string& suffix) const {
    return dir_ / ("state-" + name) / "zelfwupd" / (kSerial + suffix);
  }
  Result Cli(const std::vector<std::string>& args) { return RunProgram(cli_, args, dir_.path()); }
  Result Update(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"update", "--package-dir", package_.string(), "--unit", "sim:" + unit_.string()};
    args.insert(args.end(), more.begin(), more.end());
    return Cli(args);
  }
  Result Desk(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--unit", "sim:" + unit_.string()});
    return Cli(all);
  }
  void SetFaults(const std::string& faults) {
    std::string ini = ReadFileBytes(unit_ / "unit.ini");
    ini = ini.substr(0, ini.find("\n[faults]"));
    if (!faults.empty()) ini += "\n[faults]\n" + faults + "\n";
    WriteFileBytes(unit_ / "unit.ini", ini);
  }
  // A run in state folder "a" that loses the link at the write-back's first
  // call: the NAND is formatted, the backup is the only copy.
  void CutInTheWriteBack() {
    SetFaults("Invoke = 5:1167");
    const Result r = Update();
    ASSERT_EQ(r.status, kFailed) << r.out << r.err;
    SetFaults("");
    ASSERT_NE(ReadFileBytes(unit_ / "nand.img"), nand_);
    ASSERT_EQ(ReadFileBytes(State("a", ".Nand.bkp")), nand_);
  }
  std::string Mark() const {
    static const std::regex kMark("\"zelFWUpdMark\"=sz:\"([^\"]*)\"");
    std::smatch m;
    const std::string registry = ReadFileBytes(unit_ / "registry.ini");
    return std::regex_search(registry, m, kMark) ? m[1].str() : std::string();
  }

  static inline const std::string kSerial = "2731MARK00001";
  TemporaryDirectory dir_;
  fs::path cli_ = fs::path(BinDir()) / "zelfwupd-cli";
  fs::path unit_ = dir_ / "unit";
  fs::path package_ = dir_ / "package";
  std::string nand_;
};

// The mark says where the journal and the backup are while the NAND is
// being rewritten; a run that ends well leaves none.
TEST_F(CliUnitMarkTest, TheMarkNamesTheJournalAndTheBackupUntilTheRunEndsWell) {
  CutInTheWriteBack();
  const std::string mark = Mark();
  EXPECT_THAT(mark, HasSubstr("journal=" + State("a", ".journal").string()));
  EXPECT_THAT(mark, HasSubstr(";nand=rewriting;backup=" + State("a", ".Nand.bkp").string() + ";size=131072;crc64="));

  const Result shown = Desk({"mark", "show"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_THAT(shown.out, HasSubstr("NAND rewriting"));

  const Result r = Update();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFileBytes(unit_ / "nand.img"), nand_);
  EXPECT_EQ(Mark(), "");
  EXPECT_THAT(Desk({"mark", "show"}).out, HasSubstr("carries no mark"));
}

// Another state folder: of the same user on this PC, the journal is found
// through the mark and recovered under its lock; out of reach (another
// user's, another PC's, or simply gone), the run changes nothing and says
// where the backup is.
TEST_F(CliUnitMarkTest, ARunWithAnotherStateFolderRecoversFromTheMarkedJournalOrRefuses) {
  CutInTheWriteBack();
  const std::string erased = ReadFileBytes(unit_ / "nand.img");
  UseState("b");
  fs::rename(dir_ / "state-a", dir_ / "elsewhere");

  Result r = Update({"--json"});
  EXPECT_EQ(r.status, kFailed) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"reason_kind\":\"unit-marked-elsewhere\""));
  EXPECT_THAT(r.out, HasSubstr("cut short on computer"));
  EXPECT_THAT(r.out, HasSubstr(State("a", ".Nand.bkp").string() + " (131072 bytes, CRC-64 "));
  EXPECT_EQ(ReadFileBytes(unit_ / "nand.img"), erased) << "the erased NAND was read or written";
  EXPECT_FALSE(fs::exists(State("b", ".Nand.bkp"))) << "the erased NAND was backed up";
  EXPECT_NE(Mark(), "");

  fs::rename(dir_ / "elsewhere", dir_ / "state-a");
  r = Update();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFileBytes(unit_ / "nand.img"), nand_);
  EXPECT_THAT(ReadFileBytes(dir_ / "zelFWUpd.log"), HasSubstr("from its journal " + State("a", ".journal").string()));
  EXPECT_FALSE(fs::exists(State("a", ".journal")));
  EXPECT_EQ(Mark(), "");
}

// A journal set aside by the desk leaves the mark to answer: the next run
// refuses, and the backup the mark records is the one nand restore takes.
TEST_F(CliUnitMarkTest, ADiscardedJournalLeavesTheMarkToNameTheBackup) {
  CutInTheWriteBack();
  ASSERT_EQ(Desk({"journal", "discard"}).status, 0);

  Result r = Update();
  EXPECT_EQ(r.status, kFailed) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("is no longer there (set aside or deleted)"));
  EXPECT_THAT(r.err, HasSubstr("--from " + State("a", ".Nand.bkp").string()));
  EXPECT_NE(ReadFileBytes(unit_ / "nand.img"), nand_);

  // another file of the NAND's size is not that backup
  const fs::path other = dir_ / "other.bkp";
  WriteFileBytes(other, std::string(nand_.size(), 'x'));
  r = Desk({"nand", "restore", "--from", other.string(), "--yes"});
  EXPECT_EQ(r.status, kFailed) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("is not the NAND backup that unit " + kSerial + " records (131072 bytes"));

  r = Desk({"nand", "restore", "--from", State("a", ".Nand.bkp").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFileBytes(unit_ / "nand.img"), nand_);
  EXPECT_EQ(Mark(), "");
  EXPECT_EQ(Update().status, 0);
}

// Without a record of the unit, a backup is written only once confirmed,
// and never one that the state folder records for another unit.
TEST_F(CliUnitMarkTest, ABackupNothingRecordsIsConfirmedAndAnotherUnitsIsRefused) {
  const std::string random(nand_.size(), '\x5a');
  const fs::path file = dir_ / "found.bkp";
  WriteFileBytes(file, random);

  Result r = Desk({"nand", "restore", "--from", file.string()});
  EXPECT_EQ(r.status, kFailed) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("over the whole NAND of unit " + kSerial + " (64 blocks of 2048 bytes)"));
  EXPECT_THAT(r.err, HasSubstr("run the command again with --yes"));
  EXPECT_EQ(ReadFileBytes(unit_ / "nand.img"), nand_);

  fs::create_directories(State("a", "").parent_path());
  WriteFileBytes(State("a", "").parent_path() / "2731OTHER0001.Nand.bkp", random);
  r = Desk({"nand", "restore", "--from", file.string(), "--yes"});
  EXPECT_EQ(r.status, kFailed) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("recorded for unit 2731OTHER0001, not one of unit " + kSerial));
  EXPECT_EQ(ReadFileBytes(unit_ / "nand.img"), nand_);

  fs::remove(State("a", "").parent_path() / "2731OTHER0001.Nand.bkp");
  r = Desk({"nand", "restore", "--from", file.string(), "--yes"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFileBytes(unit_ / "nand.img"), random);
}

// A mark that cannot be read stops the run; clearing it keeps what it said.
TEST_F(CliUnitMarkTest, AnUnreadableMarkStopsTheRunUntilClearedAndIsKept) {
  std::string registry = ReadFileBytes(unit_ / "registry.ini");
  const size_t shell = registry.find("zelToolBar]");
  ASSERT_NE(shell, std::string::npos);
  registry.insert(registry.find('\n', shell) + 1, "\"zelFWUpdMark\"=sz:\"left by something else\"\n");
  WriteFileBytes(unit_ / "registry.ini", registry);

  Result r = Update();
  EXPECT_EQ(r.status, kFailed) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("cannot read (not a mark of this program)"));
  EXPECT_EQ(ReadFileBytes(unit_ / "nand.img"), nand_);

  r = Desk({"mark", "clear"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(ReadFileBytes(State("a", ".mark-cleared")), HasSubstr("left by something else"));
  EXPECT_EQ(Mark(), "");
  EXPECT_EQ(Update().status, 0);
}

}  // namespace
}  // namespace zelfw::testing
