// End to end: the files the program keeps on the PC are its own. What
// another local user plants in the state folder, a careless --nand-backup,
// a state folder open to all, a pipe as the log or a start with the
// standard descriptors closed never make zelfwupd-cli write into a file it
// did not make; each is refused before the unit is touched.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <regex>

#include "tests/support/run_program.h"
#include "tests/support/testing.h"

extern char** environ;

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kFailed = 1;

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class CliStateFolderTest : public ::testing::Test {
 protected:
  CliStateFolderTest() {
    ::setenv("ZELFW_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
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
    welcome_ = ReadFileBytes(unit_ / "fs" / "HDD" / "APP" / "Welcome.txt");
    WriteFileBytes(victim_, "a file of root's");
  }
  ~CliStateFolderTest() override {
    for (const char* name : {"ZELFW_SETTINGS", "XDG_STATE_HOME", "ZELFW_CLOCK"}) ::unsetenv(name);
  }

  Result Cli(const std::vector<std::string>& args) { return RunProgram(cli_, args, dir_.path()); }
  std::vector<std::string> UpdateArgs() const {
    return {"update", "--package-dir", package_.string(), "--unit", "sim:" + unit_.string()};
  }
  Result Update(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = UpdateArgs();
    args.insert(args.end(), more.begin(), more.end());
    return Cli(args);
  }
  fs::path State(const std::string& suffix) const { return dir_ / "state" / "zelfwupd" / (kSerial + suffix); }
  // Nothing of the package reached the unit: its NAND and its files are as they were made.
  void ExpectUnitUntouched(const std::string& what) const {
    EXPECT_EQ(ReadFileBytes(unit_ / "nand.img"), nand_) << what;
    EXPECT_TRUE(fs::exists(unit_ / "fs" / "HDD" / "APP" / "Obsolete.dat")) << what;
    EXPECT_EQ(ReadFileBytes(unit_ / "fs" / "HDD" / "APP" / "Welcome.txt"), welcome_) << what;
  }

  static inline const std::string kSerial = "2731STATE0001";
  TemporaryDirectory dir_;
  fs::path cli_ = fs::path(BinDir()) / "zelfwupd-cli";
  fs::path unit_ = dir_ / "unit";
  fs::path package_ = dir_ / "package";
  fs::path victim_ = dir_ / "etc" / "shadow";
  std::string nand_;
  std::string welcome_;
};

// Another local user planted links in the state folder, pointing at a file
// of root's. The lock, the journal and the backup are refused and the run
// stops before the unit is changed; ".part" and ".prev", names the program
// removes anyway, are removed without following them and the run goes on.
// Either way the file they point at keeps its bytes.
TEST_F(CliStateFolderTest, LinksPlantedInTheStateFolderAreNeverWrittenThrough) {
  struct Case {
    const char* suffix;
    bool refused;
  };
  for (const Case& c : {Case{".lock", true}, Case{".journal", true}, Case{".Nand.bkp", true},
                        Case{".Nand.bkp.part", false}, Case{".Nand.bkp.prev", false}}) {
    fs::remove_all(dir_ / "state");
    fs::create_directories(dir_ / "state" / "zelfwupd");
    fs::permissions(dir_ / "state" / "zelfwupd", fs::perms::owner_all, fs::perm_options::replace);
    // ".prev" comes into play once there is a backup to keep
    if (std::string(c.suffix) == ".Nand.bkp.prev") WriteFileBytes(State(".Nand.bkp"), "older blocks");
    fs::create_symlink(victim_, State(c.suffix));

    const Result r = Update();

    EXPECT_EQ(ReadFileBytes(victim_), "a file of root's") << c.suffix;
    if (c.refused) {
      EXPECT_EQ(r.status, kFailed) << c.suffix << r.out << r.err;
      EXPECT_THAT(r.err, HasSubstr("Refused to use " + State(c.suffix).string() + ": it is a symbolic link"))
          << c.suffix;
      ExpectUnitUntouched(c.suffix);
    } else {
      EXPECT_EQ(r.status, 0) << c.suffix << r.out << r.err;
      EXPECT_FALSE(fs::is_symlink(State(c.suffix))) << c.suffix;
    }
  }
}

// What a user names with --nand-backup by mistake is left as it was, with
// no ".prev" made of it: a document, a link to one, a pipe, a device node.
// A new file is made (0600, the NAND's bytes); named again by the next run,
// it is no longer new and that run is refused too.
TEST_F(CliStateFolderTest, NandBackupRefusesAnythingTheProgramDidNotMake) {
  const fs::path document = dir_ / "thesis.odt";
  struct Case {
    const char* what;
    std::function<fs::path()> plant;  // the path given
  };
  const Case cases[] = {
      {"a document",
       [&] {
         WriteFileBytes(document, "my thesis");
         return document;
       }},
      {"a link to a document",
       [&] {
         WriteFileBytes(document, "my thesis");
         fs::create_symlink(document, dir_ / "link.bkp");
         return dir_ / "link.bkp";
       }},
      {"a pipe",
       [&] {
         EXPECT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0666), 0);
         return dir_ / "pipe";
       }},
      // a device of its own, like /dev/null (which must not be put at risk)
      {"a device node",
       [&] {
         struct stat null {};
         EXPECT_EQ(::stat("/dev/null", &null), 0);
         if (::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, null.st_rdev) != 0) return fs::path();
         return dir_ / "null";
       }},
  };
  for (const Case& c : cases) {
    for (const char* name : {"thesis.odt", "thesis.odt.prev", "link.bkp", "pipe", "null"}) fs::remove(dir_ / name);
    const fs::path given = c.plant();
    if (given.empty()) continue;  // no device nodes without root
    struct stat before {};
    ASSERT_EQ(::lstat(given.c_str(), &before), 0);

    const Result r = Update({"--nand-backup", given.string()});

    EXPECT_EQ(r.status, kFailed) << c.what << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("The NAND backup was not written: " + given.string() + " already exists"))
        << c.what;
    struct stat after {};
    ASSERT_EQ(::lstat(given.c_str(), &after), 0) << c.what;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    EXPECT_EQ(after.st_rdev, before.st_rdev) << c.what;
    if (fs::exists(document)) EXPECT_EQ(ReadFileBytes(document), "my thesis") << c.what;
    EXPECT_FALSE(fs::exists(fs::path(given.string() + ".prev"))) << c.what;
    EXPECT_FALSE(fs::exists(fs::path(given.string() + ".part"))) << c.what;
    ExpectUnitUntouched(c.what);
  }

  const fs::path fresh = dir_ / "backups" / "gps.bkp";
  Result r = Update({"--nand-backup", fresh.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFileBytes(fresh), nand_);
  EXPECT_EQ(ModeOf(fresh), 0600u);

  r = Update({"--nand-backup", fresh.string()});
  EXPECT_EQ(r.status, kFailed) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("The NAND backup was not written: " + fresh.string()));
  EXPECT_EQ(ReadFileBytes(fresh), nand_);
  EXPECT_FALSE(fs::exists(fs::path(fresh.string() + ".prev")));
}

// Under umask 000 the state folder, the parent it makes and every file in
// them are the user's alone; a second run replaces the backup it made and
// keeps the one before as ".prev".
TEST_F(CliStateFolderTest, StateFilesAreTheUsersAloneWhateverTheUmask) {
  const mode_t old = ::umask(0);
  Result first = Update();
  Result second = Update();
  ::umask(old);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ASSERT_EQ(second.status, 0) << second.out << second.err;

  EXPECT_EQ(ModeOf(dir_ / "state"), 0700u);
  EXPECT_EQ(ModeOf(dir_ / "state" / "zelfwupd"), 0700u);
  for (const char* suffix : {".lock", ".Nand.bkp", ".Nand.bkp.prev"}) EXPECT_EQ(ModeOf(State(suffix)), 0600u) << suffix;
  EXPECT_EQ(ReadFileBytes(State(".Nand.bkp")), nand_);
  EXPECT_EQ(ReadFileBytes(State(".Nand.bkp.prev")), nand_);
}

// A state folder another user may write to (left by an older version under
// umask 000, or made by someone else) may already hold their links: it is
// refused, named, before the unit is touched, and left as it is.
TEST_F(CliStateFolderTest, AStateFolderOthersMayWriteToIsRefused) {
  const fs::path folder = dir_ / "state" / "zelfwupd";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all, fs::perm_options::replace);

  const Result r = Update();

  EXPECT_EQ(r.status, kFailed) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("Refused to use " + folder.string() + ": users other than its owner may write to it"));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(ModeOf(folder), 0777u);
  ExpectUnitUntouched("open folder");
}

// Started with standard output and error closed, the program must not hand
// their numbers to the lock or the journal: the lock file holds its holder's
// process id and nothing of what the run printed.
TEST_F(CliStateFolderTest, ClosedStandardDescriptorsNeverCarryOutputIntoTheLock) {
  std::vector<std::string> args = UpdateArgs();
  args.insert(args.begin(), cli_.string());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, 1);
  posix_spawn_file_actions_addclose(&actions, 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, cli_.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::regex_match(ReadFileBytes(State(".lock")), std::regex("[0-9]+\n")))
      << ReadFileBytes(State(".lock"));
  EXPECT_EQ(ReadFileBytes(State(".Nand.bkp")), nand_);
}

// A pipe named zelFWUpd.log in the working folder once held the run until
// someone read it. The run goes on without a log and its closing line says
// the log could not be written instead of naming it.
TEST_F(CliStateFolderTest, APipeAsTheLogIsNotWaitedOnAndTheClosingLineSaysSo) {
  const fs::path log = dir_ / "zelFWUpd.log";
  ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);

  const Result r = Update();

  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Update finished. The log could not be written to " + log.string() +
                               " (not a regular file)."));
  EXPECT_THAT(r.out, Not(HasSubstr("Log: ")));
  EXPECT_TRUE(fs::is_fifo(log));

  const Result json = Update({"--json"});
  EXPECT_EQ(json.status, 0) << json.out << json.err;
  EXPECT_THAT(json.out, HasSubstr(R"("log_error":"The log could not be written to )" + log.string() +
                                  R"( (not a regular file)."})"));
}

}  // namespace
}  // namespace zelfw::testing
