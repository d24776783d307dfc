// End to end: the built zelfwupd-cli checks a package without a unit, and a
// dry run against a simulated unit shows the plan and changes nothing.
#include <gmock/gmock.h>

#include "tests/support/folder_bytes.h"
#include "tests/support/run_program.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Gives each test its own copy of the sample package and starts the program in work_, a folder
// apart from package and unit, so that a file dropped in the current folder can be noticed. The
// constructor prepares the process environment and the folders, Cli runs one command, and the
// tests look at the exit status, the two output streams and the files left behind. The unit folder
// is not made here: a test that needs a unit creates it with sim-unit first.
class CliPackageTest : public ::testing::Test {
 protected:
  // These calls change the test process itself, not just one run. LC_ALL and LC_MESSAGES must go
  // because either would outrank LANG=C and the English phrases could be missed.
  CliPackageTest() {
    ::setenv("ZELFW_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    ::setenv("LANG", "C", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("ZELFW_UNIT");
    ::setenv("ZELFW_CLOCK", "instant", 1);
    // A copy, because tests delete a payload file or overwrite the XML and must not change the
    // source tree.
    fs::copy(fs::path(SourceDir()) / "examples" / "package", package_, fs::copy_options::recursive);
    fs::create_directories(work_);
  }
  // Two of these variables hold paths inside dir_, which belongs to this one test, so they must
  // not reach the next.
  ~CliPackageTest() override {
    ::unsetenv("ZELFW_SETTINGS");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("ZELFW_CLOCK");
  }

  Result Cli(const std::vector<std::string>& args) { return RunProgram(cli_, args, work_); }

  TemporaryDirectory dir_;
  fs::path cli_ = fs::path(BinDir()) / "zelfwupd-cli";
  fs::path package_ = dir_ / "package";
  fs::path unit_ = dir_ / "unit";
  fs::path work_ = dir_ / "work";
};

TEST_F(CliPackageTest, CheckOfTheSamplePackagePrintsThePlanInRunOrder) {
  Result r = Cli({"package", "check", "--package-dir", package_.string()});

  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // the document names the copy first; the engine removes first, then runs
  // the transaction, then copies, then installs the image
  const size_t removal = r.out.find("1. Remove \\HDD\\APP\\Obsolete.dat");
  const size_t transaction = r.out.find("2. Transaction");
  const size_t aside = r.out.find("2.1. Set \\HDD\\MAPS\\OldRegions.idx aside");
  const size_t ini = r.out.find("2.3. Edit the INI file \\HDD\\APP\\Settings.ini");
  const size_t section = r.out.find("2.3.1. Delete the INI section [Legacy]");
  const size_t copy = r.out.find("3. Copy ");
  const size_t image = r.out.find("4. Install firmware image ");
  // A phrase that is not found gives npos, the largest size_t. For the earlier ones the chain
  // below catches that: without "3. Copy ", copy is npos and copy < image fails. The image comes
  // last with nothing to exceed it, so it needs its own check.
  ASSERT_NE(image, std::string::npos) << r.out;
  EXPECT_LT(removal, transaction);
  EXPECT_LT(transaction, aside);
  EXPECT_LT(aside, ini);
  EXPECT_LT(ini, section);
  EXPECT_LT(section, copy);
  EXPECT_LT(copy, image);
  EXPECT_THAT(r.out, HasSubstr("CRC-64/WE "));
  EXPECT_THAT(r.out, HasSubstr("Needed in the object store (\\): "));
  EXPECT_THAT(r.out, HasSubstr("0 error(s), 0 warning(s)"));
  // The program ran in work_, so a log written to the current folder would be here.
  EXPECT_FALSE(fs::exists(work_ / "zelFWUpd.log")) << "a check writes no log";
}

TEST_F(CliPackageTest, CheckWithErrorsExitsWithOneAndTellsThemAsJson) {
  fs::remove(package_ / "payload" / "Welcome.txt");

  Result r = Cli({"package", "check", "--package-dir", package_.string(), "--json"});

  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The keys are matched as one piece, so their order and the exact counts matter.
  EXPECT_THAT(r.out, HasSubstr(R"("ok":false,"errors":1,"warnings":0)"));
  EXPECT_THAT(
      r.out, HasSubstr(R"({"severity":"error","line":6,"column":0,"text":"file doesn't exist. ()"));
  // The plan is still reported although one of its files is missing.
  EXPECT_THAT(r.out, HasSubstr(R"("action":"transaction")"));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one JSON object";
}

TEST_F(CliPackageTest, CheckOfAPackageThatDoesNotParseTellsWhere) {
  WriteFileBytes(package_ / "zelFWUpd.xml",
                 "<?xml version=\"1.0\"?>\n<zelFWUpdate>\n<a>\n</zelFWUpdate>\n");

  Result r = Cli({"package", "check", "--package-dir", package_.string()});

  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("Error: The update package could not be loaded: "));
  EXPECT_THAT(r.out, HasSubstr("\nLine 4, column "));
}

TEST_F(CliPackageTest, DryRunPrintsThePlanBesideTheFreeSpaceAndChangesNothing) {
  Result made = Cli({"sim-unit", "create", unit_.string(), "--model", "2731", "--nand", "300x2048",
                     "--scan-polls", "0", "--format-polls", "0", "--files",
                     (fs::path(SourceDir()) / "examples" / "unit" / "fs").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  // Taken after the unit is created and before the first dry run, so any difference later comes
  // from a dry run.
  const auto before = FolderBytes(unit_);

  Result r = Cli({"update", "--dry-run", "--package-dir", package_.string(), "--unit",
                  "sim:" + unit_.string()});

  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("1. Remove \\HDD\\APP\\Obsolete.dat ("));
  EXPECT_THAT(r.out, HasSubstr("Free on the unit: "));
  EXPECT_THAT(r.out, HasSubstr("Dry run complete"));
  EXPECT_THAT(r.out, Not(HasSubstr("would not fit")));
  // Both snapshots go through the same filter, so what it leaves out cannot show up as a change.
  EXPECT_THAT(Changed(WithoutShellMode(before), WithoutShellMode(FolderBytes(unit_))),
              ::testing::IsEmpty());
  // An update that saved the NAND beside the package would leave this file.
  EXPECT_FALSE(fs::exists(package_ / "Nand.bkp"));

  Result json = Cli({"update", "--dry-run", "--json", "--package-dir", package_.string(), "--unit",
                     "sim:" + unit_.string()});
  ASSERT_EQ(json.status, 0) << json.out << json.err;
  EXPECT_THAT(json.out, HasSubstr(R"({"event":"plan","plan":{"steps":[{"action":"remove")"));
  EXPECT_THAT(json.out, HasSubstr(R"("fits":true)"));
  EXPECT_THAT(json.out, HasSubstr(R"("event":"result","ok":true)"));
  // Compared with the snapshot from before the first dry run, so it covers the plain and the JSON
  // run together.
  EXPECT_THAT(Changed(WithoutShellMode(before), WithoutShellMode(FolderBytes(unit_))),
              ::testing::IsEmpty());
}

TEST_F(CliPackageTest, DryRunOfAPackageThatDoesNotFitMarksItAndFails) {
  // The --hdd-size of 64 is what leaves too little room; the package itself is the unchanged
  // sample.
  Result made = Cli({"sim-unit", "create", unit_.string(), "--model", "2731", "--hdd-size", "64",
                     "--nand", "300x2048", "--scan-polls", "0", "--format-polls", "0"});
  ASSERT_EQ(made.status, 0) << made.err;
  const auto before = FolderBytes(unit_);

  Result r = Cli({"update", "--dry-run", "--package-dir", package_.string(), "--unit",
                  "sim:" + unit_.string()});

  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("! would not fit: "));
  EXPECT_THAT(r.out, HasSubstr("more bytes are needed on"));
  // The plan with its marks goes to stdout, while the reason for the failure goes to stderr.
  EXPECT_THAT(r.err, HasSubstr("There are no space required for this file."));
  EXPECT_THAT(Changed(WithoutShellMode(before), WithoutShellMode(FolderBytes(unit_))),
              ::testing::IsEmpty());
}

}  // namespace
}  // namespace zelfw::testing
