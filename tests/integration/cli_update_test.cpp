// End to end: the built zelfwupd-cli runs the sample package against a
// simulated unit made by its own sim-unit command.
#include <gmock/gmock.h>
#include <csignal>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/io/file_lock.h"
#include "platform/settings/settings_store.h"
#include "tests/support/run_program.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class CliUpdateTest : public ::testing::Test {
 protected:
  CliUpdateTest() {
    ::setenv("ZELFW_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
    // the unit's journal: simulated units of one model share a serial number
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    ::unsetenv("ZELFW_UNIT");
    // the program's waits pass at once, so no test sleeps for real
    ::setenv("ZELFW_CLOCK", "instant", 1);
    // the package in a folder of its own
    fs::copy(fs::path(SourceDir()) / "examples" / "package", package_, fs::copy_options::recursive);
  }
  ~CliUpdateTest() override {
    ::unsetenv("ZELFW_SETTINGS");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("ZELFW_CLOCK");
  }

  Result Cli(const std::vector<std::string>& args) { return RunProgram(cli_, args, dir_.path()); }

  // The one "<serial>.Nand.bkp" in the state folder.
  fs::path NandBackupOfTheUnit() const {
    fs::path found;
    for (const auto& e : fs::directory_iterator(dir_ / "state" / "zelfwupd"))
      if (e.path().filename().string().ends_with(".Nand.bkp")) found = e.path();
    return found;
  }

  void CreateUnit(const std::string& model) { CreateUnitAt(unit_, model); }
  // serial: units of one model share a serial number unless given their own
  void CreateUnitAt(const fs::path& folder, const std::string& model, const std::string& serial = {}) {
    std::vector<std::string> args{"sim-unit", "create", folder.string(), "--model", model, "--nand", "300x2048",
                                  "--scan-polls", "0", "--format-polls", "0", "--files",
                                  (fs::path(SourceDir()) / "examples" / "unit" / "fs").string()};
    if (!serial.empty()) args.insert(args.end(), {"--serial", serial});
    Result r = Cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  Result Update(bool json) {
    std::vector<std::string> args{"update", "--package-dir", package_.string(), "--unit", "sim:" + unit_.string()};
    if (json) args.push_back("--json");
    return Cli(args);
  }
  std::string UnitFile(const std::string& rel) const { return ReadFileBytes(unit_ / "fs" / rel); }
  std::string Payload(const std::string& name) const { return ReadFileBytes(package_ / "payload" / name); }

  TemporaryDirectory dir_;
  fs::path cli_ = fs::path(BinDir()) / "zelfwupd-cli";
  fs::path unit_ = dir_ / "unit";
  fs::path package_ = dir_ / "package";
};

TEST_F(CliUpdateTest, SamplePackageUpdatesTheUnit) {
  CreateUnit("2731");
  const std::string nand_before = ReadFileBytes(unit_ / "nand.img");
  ASSERT_EQ(nand_before.size(), 300u * 2048);
  const fs::path backups = dir_ / "Wayloft" / "Backups";
  WriteFileBytes(backups / "Trip.bck",
                 R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1"><rte><rtept lat="4512345" lon="-7312345"/><rtept lat="45.5" lon="-73.25"/></rte></gpx>
)");
  ASSERT_TRUE(SettingsStore().SetValue("SOFTWARE\\Dunvarro\\Wayloft Manager\\", "MyGPS",
                                       RegistryValue::String((dir_ / "Wayloft").string())));

  Result r = Update(/*json=*/true);

  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"({"event":"step","step":1,"state":"done"})"));
  EXPECT_THAT(r.out, HasSubstr(R"({"event":"step","step":3,"state":"done"})"));
  EXPECT_THAT(r.out, HasSubstr(R"("event":"result","ok":true)"));

  // top-level copy and removal
  EXPECT_EQ(UnitFile("HDD/APP/Welcome.txt"), Payload("Welcome.txt"));
  EXPECT_FALSE(fs::exists(unit_ / "fs" / "HDD" / "APP" / "Obsolete.dat"));
  // the transaction: update, set-aside removal, INI update
  EXPECT_EQ(UnitFile("HDD/MAPS/Regions.idx"), Payload("Regions.idx"));
  EXPECT_FALSE(fs::exists(unit_ / "fs" / "HDD" / "MAPS" / "OldRegions.idx"));
  EXPECT_EQ(UnitFile("HDD/APP/Settings.ini"),
            "[Display]\r\nBrightness=80\r\nContrast=7\r\n\r\n[Units]\r\nDistance=km\r\n[Map]\r\nDetail=High\r\n");
  // the firmware image, installed by the unit's update function
  EXPECT_EQ(ReadFileBytes(unit_ / "firmware" / "OS.img"), Payload("os.img"));
  // backed up, formatted and written back: the same NAND, mounted again
  EXPECT_EQ(ReadFileBytes(unit_ / "nand.img"), nand_before);
  // the backup belongs to the unit: by its serial in the state folder, never beside the package
  const fs::path backup = NandBackupOfTheUnit();
  EXPECT_EQ(ReadFileBytes(backup), nand_before);
  EXPECT_FALSE(fs::exists(package_ / "Nand.bkp"));
  EXPECT_THAT(ReadFileBytes(unit_ / "state.ini"), HasSubstr("nand_mounted = 1"));
  EXPECT_THAT(ReadFileBytes(unit_ / "state.ini"), HasSubstr("reboots = 1"));
  // the route file on the PC
  EXPECT_THAT(ReadFileBytes(backups / "Trip.bck"),
              HasSubstr(R"(<rtept lat="45.123450000000" lon="-73.123450000000"/><rtept lat="45.5" lon="-73.25"/>)"));

  const std::string log = ReadFileBytes(dir_ / "zelFWUpd.log");
  // the free space first: the package's signature state is for the screen only
  EXPECT_EQ(log.rfind("\r\nFree space on \\HDD: ", 0), 0u) << log.substr(0, 80);
  EXPECT_THAT(log, Not(HasSubstr("signed")));
  EXPECT_THAT(log, HasSubstr("\r\nExecute...\t\t\t\t\t\t\t\r\r\n"));
  EXPECT_THAT(log, HasSubstr("\r\nThe NAND backup of this unit is written to " + backup.string() + "\r\n"));
  EXPECT_THAT(log, HasSubstr("\r\nThe NAND backup is kept in " + backup.string() + "\r\n"));
  EXPECT_THAT(log, HasSubstr("\r\nTransaction complete.\t\t\t\t\t\t\r\n"));
  EXPECT_THAT(log, HasSubstr("\r\nRestarting the unit...\r\nThe unit is restarting."));
  EXPECT_THAT(log, Not(HasSubstr("The update failed")));
}

// Not a terminal: each progress report is one line with both bars. A line
// printed when only the overall bar had moved would carry the previous
// phase value and be followed at once by a second line of the same report.
// "zelfwupd-cli update ... | head": the reader goes away early. The update
// goes on to its end (the output is dropped) instead of being killed in the
// middle of the NAND step by SIGPIPE.
TEST_F(CliUpdateTest, AReaderThatGoesAwayNeverStopsTheUpdate) {
  CreateUnit("2731");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);  // the reader has gone before the first line
  const std::string unit_arg = "sim:" + unit_.string();
  const char* argv[] = {cli_.c_str(), "update", "--package-dir", package_.c_str(), "--unit",
                        unit_arg.c_str(), nullptr};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::chdir(dir_.path().c_str());
    // the shell leaves SIGPIPE at its default for the programs it starts
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(UnitFile("HDD/APP/Welcome.txt"), ReadFileBytes(package_ / "payload" / "Welcome.txt"));
  EXPECT_THAT(ReadFileBytes(dir_ / "zelFWUpd.log"), HasSubstr("Restarting"));
}

TEST_F(CliUpdateTest, PlainOutputPrintsOneProgressLinePerReport) {
  CreateUnit("2731");

  Result r = Update(/*json=*/false);

  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::pair<int, int>> progress;  // overall, phase; -1: another line
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    int overall = 0;
    int phase = 0;
    if (std::sscanf(line.c_str(), "progress: overall %d%% phase %d%%", &overall, &phase) == 2)
      progress.emplace_back(overall, phase);
    else
      progress.emplace_back(-1, -1);
  }
  ASSERT_THAT(progress, ::testing::Contains(std::pair{100, 100}));
  ASSERT_THAT(progress, ::testing::Contains(std::pair{10, 42})) << r.out;
  for (size_t i = 1; i < progress.size(); ++i) {
    if (progress[i].first < 0) continue;
    EXPECT_NE(progress[i - 1].first, progress[i].first) << "line " << i << " of\n" << r.out;
  }
}

TEST_F(CliUpdateTest, FailedRunExitsNonZeroWithTheLogsReason) {
  CreateUnit("1999");

  Result r = Update(/*json=*/false);

  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("Update failed: This package is not specified for connected device"));
  // not a terminal: plain lines, no cursor movement
  EXPECT_THAT(r.out, HasSubstr("step 0 failed: "));
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b[")));
  EXPECT_EQ(UnitFile("HDD/APP/Obsolete.dat"), ReadFileBytes(fs::path(SourceDir()) / "examples/unit/fs/HDD/APP/Obsolete.dat"));
}

TEST_F(CliUpdateTest, UnpluggedUnitFailsWithoutTouchingIt) {
  CreateUnit("2731");
  ASSERT_EQ(Cli({"sim-unit", "unplug", unit_.string()}).status, 0);
  const std::string nand_before = ReadFileBytes(unit_ / "nand.img");

  Result r = Update(/*json=*/false);

  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("Unit not connected"));
  EXPECT_EQ(ReadFileBytes(unit_ / "nand.img"), nand_before);
  EXPECT_FALSE(fs::exists(package_ / "Nand.bkp"));
}

// A desk that starts a second update of a unit already being updated (from
// the same package folder, so with the same log) is refused with exit 7:
// nothing on the unit changes and the running update's log gets no line of
// the refused run in the middle of its own.
TEST_F(CliUpdateTest, AUnitLockedByAnotherProgramIsRefusedWithoutTouchingItOrItsLog) {
  CreateUnitAt(unit_, "2731", "LOCKED0001");
  const fs::path log = dir_ / "zelFWUpd.log";
  WriteFileBytes(log, "\r\nExecute...\t\t\t\t\t\t\t\r");
  FileLock running_update;
  pid_t holder = 0;
  std::string error;
  ASSERT_EQ(running_update.TryLock(dir_ / "state" / "zelfwupd" / "LOCKED0001.lock", &holder, &error),
            FileLock::Result::kTaken)
      << error;
  const std::string nand_before = ReadFileBytes(unit_ / "nand.img");
  const std::string obsolete_before = UnitFile("HDD/APP/Obsolete.dat");

  Result r = Update(/*json=*/false);

  EXPECT_EQ(r.status, 7) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("Another update of unit LOCKED0001 is running (process " +
                               std::to_string(::getpid()) + ")"));
  EXPECT_EQ(ReadFileBytes(log), "\r\nExecute...\t\t\t\t\t\t\t\r");
  EXPECT_EQ(ReadFileBytes(unit_ / "nand.img"), nand_before);
  EXPECT_EQ(UnitFile("HDD/APP/Obsolete.dat"), obsolete_before);

  // every desk tool takes the unit's lock as well, reading the journal too
  for (const std::vector<std::string>& tool :
       {std::vector<std::string>{"journal", "show"}, std::vector<std::string>{"journal", "discard"},
        std::vector<std::string>{"nand", "restore"}}) {
    std::vector<std::string> args = tool;
    args.insert(args.end(), {"--unit", "sim:" + unit_.string()});
    Result desk = Cli(args);
    EXPECT_EQ(desk.status, 7) << tool[0] << " " << tool[1] << ": " << desk.out << desk.err;
    EXPECT_THAT(desk.err, HasSubstr("Another update of unit LOCKED0001 is running"));
  }
  running_update.Unlock();
  EXPECT_EQ(Cli({"journal", "show", "--unit", "sim:" + unit_.string()}).status, 0);
}

TEST_F(CliUpdateTest, MissingLanguageLibrariesStopTheProgram) {
  const fs::path lonely = dir_ / "bin" / "zelfwupd-cli";
  fs::create_directories(lonely.parent_path());
  fs::copy_file(cli_, lonely);

  Result r = RunProgram(lonely, {"sim-unit", "create", (dir_ / "u").string()}, dir_.path());

  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("anguage library not present"));
  EXPECT_FALSE(fs::exists(dir_ / "u"));
}

TEST_F(CliUpdateTest, BadOptionsAreRefused) {
  EXPECT_NE(Cli({"sim-unit", "create", (dir_ / "u").string(), "--nand", "12by4"}).status, 0);
  EXPECT_NE(Cli({"update", "--unit", "usb:1"}).status, 0);
  EXPECT_NE(Cli({"frobnicate"}).status, 0);
  // the package once, as a folder or its zelFWUpd.xml
  WriteFileBytes(dir_ / "other.xml", "<x/>");
  EXPECT_NE(Cli({"update", (dir_ / "other.xml").string()}).status, 0);
  EXPECT_NE(Cli({"update", package_.string(), "--package-dir", package_.string()}).status, 0);
  EXPECT_NE(Cli({"update", "--all", "--unit", "sim:" + unit_.string()}).status, 0);
}

// The package may be named as an argument, by its folder or its XML file.
TEST_F(CliUpdateTest, PackageArgumentNamesTheFolderOrItsXml) {
  CreateUnit("2731");
  for (const fs::path& named : {package_ / "zelFWUpd.xml", package_}) {
    SCOPED_TRACE(named);
    Result r = Cli({"update", "--unit", "sim:" + unit_.string(), named.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Update finished. Log: "));
    EXPECT_EQ(UnitFile("HDD/APP/Welcome.txt"), Payload("Welcome.txt"));
  }
}

// ---- several units at once ----------------------------------------------------

// Three units of one model, each with its own serial number; the third can
// be made to fail its first write with "disk full".
class CliManyUnitsTest : public CliUpdateTest {
 protected:
  void SetUp() override {
    for (const auto& [name, serial] : kUnits) {
      ASSERT_NO_FATAL_FAILURE(CreateUnitAt(dir_ / name, "2731", serial));
      nand_[serial] = ReadFileBytes(dir_ / name / "nand.img");
    }
  }
  void BreakUnitC() { std::ofstream(dir_ / "c" / "unit.ini", std::ios::app) << "\n[faults]\nWriteFile = 1:112\n"; }
  Result UpdateMany(std::vector<std::string> extra) {
    std::vector<std::string> args{"update", "--package-dir", package_.string(), "--logs", (dir_ / "logs").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args);
  }
  std::vector<std::string> AllUnits() const {
    std::vector<std::string> args;
    for (const auto& [name, serial] : kUnits) args.insert(args.end(), {"--unit", "sim:" + (dir_ / name).string()});
    return args;
  }

  static constexpr std::pair<const char*, const char*> kUnits[] = {
      {"a", "2731AAAAAAAAA"}, {"b", "2731BBBBBBBBB"}, {"c", "2731CCCCCCCCC"}};
  std::map<std::string, std::string> nand_;
};

TEST_F(CliManyUnitsTest, EachUnitGetsItsOwnLogAndBackupAndTheTableSaysHowItEnded) {
  BreakUnitC();
  // a fourth unit whose cable is pulled half-way
  ASSERT_NO_FATAL_FAILURE(CreateUnitAt(dir_ / "d", "2731", "2731DDDDDDDDD"));
  std::ofstream(dir_ / "d" / "unit.ini", std::ios::app) << "\n[faults]\ndrop_link_at_call = 60\n";
  std::vector<std::string> units = AllUnits();
  units.insert(units.end(), {"--unit", "sim:" + (dir_ / "d").string()});

  Result r = UpdateMany(units);

  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // one line per change of a unit's status, then the table
  EXPECT_THAT(r.out, HasSubstr("2731AAAAAAAAA: Connecting to the unit..."));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("\nUnit +Outcome +Details\n"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("\n2731AAAAAAAAA +finished\n"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("\n2731BBBBBBBBB +finished\n"));
  // the plain reason, then the engine's text in brackets
  EXPECT_THAT(r.out, ::testing::ContainsRegex("\n2731CCCCCCCCC +failed +The unit ran out of room[^\n]*0x70\\)\\)\n"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("\n2731DDDDDDDDD +disconnected +[^\n]+\n"));
  EXPECT_THAT(r.out, HasSubstr("2 of 4 units updated."));
  EXPECT_THAT(r.out, HasSubstr("Logs: " + (dir_ / "logs").string()));

  for (const auto& [name, serial] : kUnits) {
    SCOPED_TRACE(serial);
    const fs::path own = dir_ / "logs" / serial;
    EXPECT_THAT(ReadFileBytes(own / "zelFWUpd.log"), HasSubstr("\r\nFree space on \\HDD: "));
    if (std::string(serial) != "2731CCCCCCCCC") {
      // the unit's backup where every run of it keeps it
      EXPECT_EQ(ReadFileBytes(dir_ / "state" / "zelfwupd" / (std::string(serial) + ".Nand.bkp")), nand_[serial]);
      EXPECT_FALSE(fs::exists(own / "Nand.bkp"));
      EXPECT_EQ(ReadFileBytes(dir_ / name / "fs" / "HDD" / "APP" / "Welcome.txt"), Payload("Welcome.txt"));
    }
  }
  EXPECT_THAT(ReadFileBytes(dir_ / "logs" / "2731CCCCCCCCC" / "zelFWUpd.log"), HasSubstr("The update failed"));
  // nothing shared: no backup beside the package, no log in the current folder
  EXPECT_FALSE(fs::exists(package_ / "Nand.bkp"));
  EXPECT_FALSE(fs::exists(dir_ / "zelFWUpd.log"));
}

TEST_F(CliManyUnitsTest, JsonStreamCarriesTheSerialOnEveryEvent) {
  std::vector<std::string> args = AllUnits();
  args.push_back("--json");

  Result r = UpdateMany(args);

  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::map<std::string, int> results;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(line.rfind(R"({"serial":"2731)", 0), 0u) << line;
    const std::string serial = line.substr(11, 13);
    if (line.find(R"("event":"result","ok":true)") != std::string::npos) ++results[serial];
    if (line.find(R"("event":"outcome","outcome":"finished","status":0)") != std::string::npos) results[serial] += 10;
  }
  EXPECT_EQ(results, (std::map<std::string, int>{{"2731AAAAAAAAA", 11}, {"2731BBBBBBBBB", 11}, {"2731CCCCCCCCC", 11}}))
      << r.out;
}

// No unit failed, but one undid a transaction: status 4, and the table says
// which transaction and why.
TEST_F(CliManyUnitsTest, UndoneTransactionsGiveTheirOwnStatus) {
  std::ofstream(dir_ / "b" / "unit.ini", std::ios::app) << "\n[faults]\nMoveFile = 1:5\n";

  Result r = UpdateMany({"--unit", "sim:" + (dir_ / "a").string(), "--unit", "sim:" + (dir_ / "b").string()});

  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_THAT(r.out, ::testing::ContainsRegex("\n2731AAAAAAAAA +finished\n"));
  EXPECT_THAT(r.out, HasSubstr("\n2731BBBBBBBBB  finished, 1 transaction undone  Transaction 2 "
                               "(\\HDD\\MAPS\\OldRegions.idx) was undone: Couldn't move file to object store\n"));
  EXPECT_THAT(r.out, HasSubstr("1 of 2 units updated."));
}

TEST_F(CliManyUnitsTest, AllFindsThePluggedSimulatedUnits) {
  const fs::path data = dir_ / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(CreateUnitAt(data / "zelfwupd" / "one", "2731", "2731DDDDDDDDD"));
  ASSERT_NO_FATAL_FAILURE(CreateUnitAt(data / "zelfwupd" / "two", "2731", "2731EEEEEEEEE"));
  ASSERT_NO_FATAL_FAILURE(CreateUnitAt(data / "zelfwupd" / "out", "2731", "2731FFFFFFFFF"));
  ASSERT_EQ(Cli({"sim-unit", "unplug", (data / "zelfwupd" / "out").string()}).status, 0);

  Result under_data_home = UpdateMany({"--all"});
  // $ZELFW_UNITS names the units instead
  BreakUnitC();
  ::setenv("ZELFW_UNITS", ((dir_ / "a").string() + ":" + (dir_ / "c").string()).c_str(), 1);
  Result listed = UpdateMany({"--all"});
  ::unsetenv("ZELFW_UNITS");
  ::setenv("XDG_DATA_HOME", (dir_ / "empty").c_str(), 1);
  Result none = UpdateMany({"--all"});
  ::unsetenv("XDG_DATA_HOME");

  EXPECT_EQ(under_data_home.status, 0) << under_data_home.out << under_data_home.err;
  EXPECT_THAT(under_data_home.out, ::testing::ContainsRegex("\n2731DDDDDDDDD +finished\n"));
  EXPECT_THAT(under_data_home.out, ::testing::ContainsRegex("\n2731EEEEEEEEE +finished\n"));
  EXPECT_THAT(under_data_home.out, Not(HasSubstr("2731FFFFFFFFF")));
  EXPECT_EQ(listed.status, 1) << listed.out << listed.err;
  EXPECT_THAT(listed.out, ::testing::ContainsRegex("\n2731AAAAAAAAA +finished\n"));
  EXPECT_THAT(listed.out, ::testing::ContainsRegex("\n2731CCCCCCCCC +failed"));
  EXPECT_THAT(listed.out, Not(HasSubstr("2731DDDDDDDDD")));
  EXPECT_EQ(none.status, 2);
  EXPECT_THAT(none.err, HasSubstr("No unit is plugged in."));
}

// Two units with one serial number would write one log and one journal.
TEST_F(CliManyUnitsTest, UnitsSharingASerialNumberAreRefused) {
  ASSERT_NO_FATAL_FAILURE(CreateUnitAt(dir_ / "twin", "2731", "2731AAAAAAAAA"));
  const std::string before = ReadFileBytes(dir_ / "a" / "nand.img");

  Result r = UpdateMany({"--unit", "sim:" + (dir_ / "a").string(), "--unit", "sim:" + (dir_ / "twin").string()});

  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("have the same serial number 2731AAAAAAAAA"));
  EXPECT_FALSE(fs::exists(dir_ / "logs"));
  EXPECT_EQ(ReadFileBytes(dir_ / "a" / "state.ini").find("reboots = 1"), std::string::npos);
}

}  // namespace
}  // namespace zelfw::testing
