// End to end: what a package names on the PC and what it asks of the parser
// is judged before the unit is touched. A file from outside the package's
// folder is named (package check, the run's notices); a name that is no
// regular file is refused and never waited on; a document type declaration
// and a huge comment are parse errors, not a hang or an abort; what the
// update would refuse or leave out, package check reports too.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <functional>

#include "tests/support/folder_bytes.h"
#include "tests/support/run_program.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kRefused = 5;

class CliPackageGateTest : public ::testing::Test {
 protected:
  CliPackageGateTest() {
    ::setenv("ZELFW_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    ::setenv("LANG", "C", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("ZELFW_UNIT");
    ::setenv("ZELFW_CLOCK", "instant", 1);
    fs::copy(fs::path(SourceDir()) / "examples" / "package", package_, fs::copy_options::recursive);
    fs::create_directories(work_);
    // a 2746 has no NAND step; the package is made for every model
    std::string xml = ReadFileBytes(package_ / "zelFWUpd.xml");
    xml.replace(xml.find("target-model=\"2731\""), 19, "target-model=\"0000\"");
    WriteXml(xml);
    const Result r = Cli({"sim-unit", "create", unit_.string(), "--model", "2746", "--files",
                          (fs::path(SourceDir()) / "examples" / "unit" / "fs").string()});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  ~CliPackageGateTest() override {
    ::unsetenv("ZELFW_SETTINGS");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("ZELFW_CLOCK");
  }

  Result Cli(const std::vector<std::string>& args) { return RunProgram(cli_, args, work_); }
  Result Check() { return Cli({"package", "check", "--package-dir", package_.string()}); }
  Result Update(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"update", package_.string(), "--unit", "sim:" + unit_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args);
  }
  std::string Xml() { return ReadFileBytes(package_ / "zelFWUpd.xml"); }
  void WriteXml(const std::string& xml) { WriteFileBytes(package_ / "zelFWUpd.xml", xml); }
  void ReplaceInXml(const std::string& from, const std::string& to) {
    std::string xml = Xml();
    xml.replace(xml.find(from), from.size(), to);
    WriteXml(xml);
  }

  TemporaryDirectory dir_;
  fs::path cli_ = fs::path(BinDir()) / "zelfwupd-cli";
  fs::path package_ = dir_ / "package";
  fs::path unit_ = dir_ / "unit";
  fs::path work_ = dir_ / "work";
};

// A payload by absolute path, through "..", and through a link inside the
// package's folder: each reaches the unit, but never without a word.
TEST_F(CliPackageGateTest, AFileFromOutsideThePackageIsNamedBeforeTheUnitIsTouched) {
  WriteFileBytes(dir_ / "outside/secret.txt", "from outside");
  WriteFileBytes(dir_ / "outside/linked.txt", "linked");
  fs::create_symlink(dir_ / "outside/linked.txt", package_ / "payload/linked.txt");
  ReplaceInXml("  <!-- removed at once -->",
               "  <zelFWUpdateFile file=\"secret.txt\" source-path=\"..\\outside\" target-path=\"\\HDD\\APP\"/>\n"
               "  <zelFWUpdateFile file=\"linked.txt\" source-path=\"payload\" target-path=\"\\HDD\\APP\"/>\n"
               "  <zelFWUpdateFile file=\"secret.txt\" source-path=\"" + (dir_ / "outside").string() +
                   "\" target-path=\"\\HDD\\DOCS\"/>");
  const std::string outside = "is outside the package's folder";

  Result check = Check();
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_THAT(check.out, HasSubstr("outside/secret.txt " + outside));
  EXPECT_THAT(check.out, HasSubstr("payload/linked.txt " + outside));
  // the same file by absolute path and through ".." is one file of the package
  EXPECT_THAT(check.out, HasSubstr("0 error(s), 2 warning(s)"));

  Result run = Update({"--json"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const size_t notice = run.out.find(R"({"event":"notice","text":")");
  ASSERT_NE(notice, std::string::npos) << run.out;
  EXPECT_LT(notice, run.out.find(R"("text":"Connecting to unit...")")) << "told before the link is up";
  EXPECT_THAT(run.out, HasSubstr("linked.txt " + outside));
  EXPECT_EQ(ReadFileBytes(unit_ / "fs/HDD/APP/secret.txt"), "from outside");

  run = Update();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("secret.txt " + outside));
}

// A FIFO as a payload, a device behind a link, a FIFO as the handler: the
// update refuses before anything reaches the unit, and nothing waits.
TEST_F(CliPackageGateTest, ANameThatIsNoRegularFileIsRefusedAndNeverWaitedOn) {
  const auto unit_before = FolderBytes(unit_ / "fs");
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"fifo payload", [&] {
         fs::remove(package_ / "payload/Welcome.txt");
         ASSERT_EQ(::mkfifo((package_ / "payload/Welcome.txt").c_str(), 0600), 0);
       }},
      {"link to /dev/zero", [&] {
         fs::remove(package_ / "payload/Welcome.txt");
         fs::create_symlink("/dev/zero", package_ / "payload/Welcome.txt");
       }},
      {"fifo handler", [&] {
         fs::remove(package_ / "zelFWSys.dll");
         ASSERT_EQ(::mkfifo((package_ / "zelFWSys.dll").c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(package_);
    fs::copy(fs::path(SourceDir()) / "examples" / "package", package_, fs::copy_options::recursive);
    ReplaceInXml("target-model=\"2731\"", "target-model=\"0000\"");
    c.make();
    Result check = Check();
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_THAT(check.out, HasSubstr("is not a regular file"));
    Result run = Update();
    EXPECT_EQ(run.status, kRefused) << run.out << run.err;
    EXPECT_THAT(run.err + run.out, HasSubstr("is not a regular file"));
    EXPECT_EQ(FolderBytes(unit_ / "fs"), unit_before);
  }
}

TEST_F(CliPackageGateTest, ADocumentTypeOrAHugeCommentIsAParseErrorNotAHangOrAnAbort) {
  // the flat expansion: 100 KB of entity used 3,000 times in an INI value
  std::string entity_xml = Xml();
  entity_xml.insert(entity_xml.find("<zelFWUpdate "),
                    "<!DOCTYPE zelFWUpdate [<!ENTITY e \"" + std::string(100000, 'x') + "\">]>\n");
  std::string uses;
  for (int i = 0; i < 3000; ++i) uses += "&e;";
  entity_xml.replace(entity_xml.find("value=\"80\""), 10, "value=\"" + uses + "\"");
  std::string comment_xml = Xml();
  comment_xml.insert(comment_xml.find("  <!-- replaced at once -->"),
                     "<!--" + std::string(10 * 1024 * 1024, 'c') + "-->\n");
  for (const std::string& xml : {entity_xml, comment_xml}) {
    WriteXml(xml);
    Result check = Check();
    EXPECT_EQ(check.status, 1) << check.out.substr(0, 2000) << check.err;
    EXPECT_THAT(check.out, HasSubstr("could not be loaded")) << check.out.substr(0, 2000);
    Result run = Update();
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.status, 134) << "an abort";
  }
  WriteXml(entity_xml);
  EXPECT_THAT(Check().out, HasSubstr("document type declaration"));
}

// What the update refuses (an INI key read back as a comment or a header),
// would write as no key at all ("=1", "[]"), or would land elsewhere than
// written (a unit path climbing out of \HDD), package check reports too.
TEST_F(CliPackageGateTest, PackageCheckReportsWhatTheUpdateRefusesOrWritesElsewhere) {
  const struct {
    std::string element;
    std::string finding;
  } cases[] = {
      {R"(<zelFWINIAdd section="Map" key=";K" value="1"/>)", "Invalid INI key name: ;K"},
      {R"(<zelFWINIAdd section="Map" key="[K" value="1"/>)", "Invalid INI key name: [K"},
      {R"(<zelFWINIAdd section="Map" key="  " value="1"/>)", "Invalid INI key name:"},
      {R"(<zelFWINIAdd section=" " key="K" value="1"/>)", "Invalid INI section name: [ ]"},
      {R"(<zelFWINIAdd section="Map" key="a=b" value="1"/>)", "Invalid INI key name: a=b"},
  };
  const std::string original = Xml();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    WriteXml(original);
    ReplaceInXml(R"(<zelFWINIAdd section="Map" key="Detail" value="High"/>)", c.element);
    Result check = Check();
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_THAT(check.out, HasSubstr(c.finding));
  }
  WriteXml(original);
  ReplaceInXml(R"(target-path="\HDD\APP")", R"(target-path="\HDD\APP\..\..\..")");
  Result check = Check();
  EXPECT_THAT(check.out, HasSubstr("The unit path \\Welcome.txt is not on \\HDD"));
}

// An element the update does not know is left out, and the run says so
// where a user sees it, not only package check.
TEST_F(CliPackageGateTest, AnElementTheUpdateLeavesOutIsToldByTheRun) {
  ReplaceInXml("<zelFWUpdateFile file=\"Welcome.txt\"", "<zelFWUpdatefile file=\"Welcome.txt\"");
  Result run = Update({"--json"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(R"({"event":"notice","text":"Unknown element zelFWUpdatefile; it is ignored."})"));
  run = Update({"--dry-run"});
  EXPECT_THAT(run.out, HasSubstr("Unknown element zelFWUpdatefile; it is ignored."));
}

}  // namespace
}  // namespace zelfw::testing
