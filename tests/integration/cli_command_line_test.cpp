// zelfwupd-cli as a new user meets it: a bad command line names what is
// wrong and exits 105 and up, a unit that cannot be used exits 2 before any
// log is written, no message of the C++ library reaches the terminal, and
// a failed run ends with its plain reason.
#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/run_program.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class CliCommandLineTest : public ::testing::Test {
 protected:
  // The programs started by the tests inherit these variables, which keep settings, state and data
  // inside the temporary folder. The package is copied there too, so runs work on the copy and not
  // on the examples in the source tree.
  CliCommandLineTest() {
    ::setenv("ZELFW_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::unsetenv("ZELFW_UNIT");
    ::setenv("ZELFW_CLOCK", "instant", 1);
    fs::copy(fs::path(SourceDir()) / "examples" / "package", package_, fs::copy_options::recursive);
  }
  // The variables belong to the process and not to this object; left set, they would point later
  // tests to a folder that is gone.
  ~CliCommandLineTest() override {
    for (const char* name : {"ZELFW_SETTINGS", "XDG_STATE_HOME", "XDG_DATA_HOME", "ZELFW_CLOCK"})
      ::unsetenv(name);
  }

  // Runs with the temporary folder as its directory argument; the tests look for zelFWUpd.log
  // there.
  Result Cli(const std::vector<std::string>& args) { return RunProgram(cli_, args, dir_.path()); }
  void CreateUnit(const std::string& model) {
    Result r = Cli({"sim-unit", "create", unit_.string(), "--model", model, "--scan-polls", "0",
                    "--format-polls", "0", "--files",
                    (fs::path(SourceDir()) / "examples" / "unit" / "fs").string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Must stay the first member: unit_ and package_ are built from it, and members are initialised
  // in the order of their declaration.
  TemporaryDirectory dir_;
  fs::path cli_ = fs::path(BinDir()) / "zelfwupd-cli";
  fs::path unit_ = dir_ / "unit";
  fs::path package_ = dir_ / "package";
};

TEST_F(CliCommandLineTest, BadCommandLinesNameTheFaultAndExit105AndUp) {
  // The file has to exist, so that the command line is refused for naming a file and not for
  // naming something missing.
  WriteFileBytes(dir_ / "a-file", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // Three kinds of fault are told apart: 109 for an option or subcommand that is not known, 106
  // for something required that is absent, and 105 for a value that is not accepted.
  const Case cases[] = {
      {{"--frobnicate"}, 109, "--frobnicate"},
      {{"frobnicate"}, 109, "unknown subcommand: frobnicate"},
      {{"update", "--frobnicate"}, 109, "--frobnicate"},
      {{"sim-unit", "frobnicate"}, 109, "frobnicate"},
      {{}, 106, "a subcommand is required: update"},
      {{"package"}, 106, "zelfwupd-cli package: a subcommand is required: check"},
      {{"sim-unit", "create", "u", "--hdd-size", "lots"}, 105, "lots"},
      {{"update", "--package-dir", "/nonexistent/folder"}, 105, "/nonexistent/folder"},
      {{"update", (dir_ / "a-file").string()}, 105, "a-file"},
      {{"sim-unit", "create"}, 106, "FOLDER"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Result r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says));
    // The capital letter matters: this is the library's wording, while the program's own begins
    // with a small "a", and the comparison respects case.
    EXPECT_THAT(r.err, Not(HasSubstr("A subcommand is required")));
  }
}

TEST_F(CliCommandLineTest, VersionAndHelp) {
  for (const char* flag : {"-V", "--version"}) {
    Result r = Cli({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("zelfwupd-cli "));
  }
  Result help = Cli({"--help"});
  EXPECT_EQ(help.status, 0);
  // The spaces around each number make it match as a whole, so the 2 cannot be found inside a
  // longer number.
  for (const char* status : {"Exit status:", "  2 ", "  4 ", "  105 ", "  109 "})
    EXPECT_THAT(help.out, HasSubstr(status));
}

TEST_F(CliCommandLineTest, AUnitThatCannotBeUsedExits2WithoutALog) {
  Result r = Cli({"update", "--package-dir", package_.string(), "--unit",
                  "sim:" + (dir_ / "no-such-unit").string()});
  EXPECT_EQ(r.status, 2) << r.err;
  // The message has to offer the command that would create the missing unit, with its folder
  // filled in.
  EXPECT_THAT(r.err, HasSubstr("sim-unit create " + (dir_ / "no-such-unit").string()));
  EXPECT_FALSE(fs::exists(dir_ / "zelFWUpd.log"));
}

TEST_F(CliCommandLineTest, APackageFileThatIsAFolderIsSaidSoInPlainWords) {
  CreateUnit("2731");
  const fs::path odd = dir_ / "odd";
  // Gives a folder the name of the package file. The unit created above is usable, so update gets
  // as far as the package and does not stop at the unit.
  fs::create_directories(odd / "zelFWUpd.xml");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"update", "--package-dir", odd.string(), "--unit", "sim:" + unit_.string()},
        std::vector<std::string>{"package", "check", odd.string()}}) {
    Result r = Cli(args);
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("is a folder, not a package file"));
    // "filesystem error" is how the standard library begins the text of its own exception.
    EXPECT_THAT(r.err + r.out, Not(HasSubstr("filesystem error")));
  }
}

// The sizes of a simulated unit are taken as its unit.ini takes them.
TEST_F(CliCommandLineTest, SimUnitSizesTakeKMAndGAsUnitIniDoes) {
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {{"1G", "1073741824"}, {"64m", "67108864"}, {"512K", "524288"}, {"12345", "12345"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const fs::path unit = dir_ / (std::string("unit-") + c.given);
    Result r = Cli({"sim-unit", "create", unit.string(), "--hdd-size", c.given, "--object-store-size", c.given});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ini = ReadFileBytes(unit / "unit.ini");
    EXPECT_THAT(ini, HasSubstr(std::string("hdd_size = ") + c.stored));
    EXPECT_THAT(ini, HasSubstr(std::string("root_size = ") + c.stored));
  }
  Result bad = Cli({"sim-unit", "create", (dir_ / "u").string(), "--hdd-size", "1T"});
  EXPECT_EQ(bad.status, 105);
  EXPECT_THAT(bad.err, HasSubstr("--hdd-size"));
}

TEST_F(CliCommandLineTest, SimUnitCreateOnAFileSaysItIsAFile) {
  WriteFileBytes(dir_ / "a-file", "x");
  Result r = Cli({"sim-unit", "create", (dir_ / "a-file").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("is a file, not a folder"));
  // The refused command must leave the file's content as it was.
  EXPECT_EQ(ReadFileBytes(dir_ / "a-file"), "x");
}

TEST_F(CliCommandLineTest, PackageCheckTakesThePackageAsAnArgument) {
  // The folder and the file inside it are both accepted, and the output names the file either way.
  for (const fs::path& named : {package_, package_ / "zelFWUpd.xml"}) {
    Result r = Cli({"package", "check", named.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr((package_ / "zelFWUpd.xml").string()));
  }
}

TEST_F(CliCommandLineTest, AFailedRunEndsWithItsPlainReasonInTheUserLanguage) {
  CreateUnit("2731");
  // The newline in front puts the section header on a line of its own however the file ends. The
  // stream is a temporary, so the text is on disk before the program starts. The fault stays in
  // unit.ini, which is why the three runs below fail alike.
  std::ofstream(unit_ / "unit.ini", std::ios::app) << "\n[faults]\ncorrupt_upload = yes\n";
  const std::vector<std::string> update{"update", "--package-dir", package_.string(), "--unit",
                                        "sim:" + unit_.string()};

  Result r = Cli(update);
  EXPECT_EQ(r.status, 1);
  // every upload is read back: the damaged device handler copy never runs
  EXPECT_THAT(r.err, HasSubstr("Writing to the unit failed."));
  EXPECT_THAT(r.err, HasSubstr("arrived damaged on the unit twice"));
  // the log keeps the engine's own text
  EXPECT_THAT(ReadFileBytes(dir_ / "zelFWUpd.log"), HasSubstr("arrived damaged on the unit twice"));

  std::vector<std::string> json = update;
  json.push_back("--json");
  r = Cli(json);
  // The reason is a sentence for the reader; reason_kind is a fixed word that a program can
  // compare.
  EXPECT_THAT(r.out, HasSubstr("\"reason\":\"Writing to the unit failed."));
  EXPECT_THAT(r.out, HasSubstr("\"reason_kind\":\"unit-write\""));

  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  ::setenv("LANGUAGE", "fr:de", 1);
  // LANGUAGE takes precedence over LC_ALL and lists fr before de, so the reason comes in French
  // although the locale is German.
  r = Cli(update);
  ::unsetenv("LANGUAGE");
  ::unsetenv("LC_ALL");
  EXPECT_THAT(r.err, HasSubstr("L'écriture sur l'appareil a échoué."));
}

}  // namespace
}  // namespace zelfw::testing

namespace zelfw::testing {
namespace {

// sim-unit create --nand takes BLOCKSxSIZE, two numbers of up to ten digits
// within 32 bits, and nothing else.
TEST(CliNandGeometryTest, OnlyTwoNumbersJoinedByAnXMakeAGeometry) {
  TemporaryDirectory dir;
  const std::filesystem::path cli = std::filesystem::path(BinDir()) / "zelfwupd-cli";
  const std::pair<const char*, bool> cases[] = {
      {"64x2048", true}, {"64X512", true}, {"64", false},     {"x2048", false},      {"64x", false},
      {"6 4x2", false},  {"0x2048", false}, {"64x0", false}, {"12345678901x2", false}, {"4294967296x1", false},
      {"64x2048x1", false},
  };
  int n = 0;
  for (const auto& [geometry, accepted] : cases) {
    const std::string unit = (dir / ("u" + std::to_string(n++))).string();
    const Result r = RunProgram(cli, {"sim-unit", "create", unit, "--nand", geometry}, dir.path());
    EXPECT_EQ(r.status == 0, accepted) << geometry << ": " << r.err;
  }
}

}  // namespace
}  // namespace zelfw::testing
