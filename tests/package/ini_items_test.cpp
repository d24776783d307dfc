// INI items: edits applied to a working copy on the PC and written back to a
// simulated unit, at the top level and inside transactions.
#include <cstdlib>
#include <filesystem>
#include <set>

#include "package/ini_edits.h"
#include "package/ini_file_item.h"
#include "package/update_transaction.h"
#include "platform/formats/crc64/crc64.h"
#include "platform/formats/ini/private_profile.h"
#include "tests/package/package_fixture.h"

namespace zelfw {
namespace {

constexpr const char* kIni = "\\HDD\\APP\\Settings.ini";
// With a comment line, spaces around one equals sign and a blank line in the text, byte
// comparisons show an edit that rewrites more than its own lines.
constexpr const char* kSettings =
    "; unit settings\r\n"
    "[Display]\r\n"
    "Brightness=50\r\n"
    "Contrast = 3\r\n"
    "\r\n"
    "[Map]\r\n"
    "Detail=Low\r\n";

// Bytes of a literal that may hold NULs.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  // N counts the closing NUL, which is left off. The length is passed on because a string built
  // from the pointer alone would end at the first NUL inside the data.
  return std::string(s, N - 1);
}

std::string IniUpdate(const std::string& edits, const std::string& file = "Settings.ini") {
  return "<zelFWINIUpdate file=\"" + file + "\" source-path=\"\\HDD\\APP\">" + edits +
         "</zelFWINIUpdate>";
}
std::string Transaction(const std::string& body) {
  return "<zelFWUpdateTransaction>" + body + "</zelFWUpdateTransaction>";
}

// RunPackage wraps items into a whole package and returns the error text of the run.
// ExpectNoTemporaryFiles then looks at the unit's root and at the PC folder that TMPDIR names, so
// a working copy left behind on either side fails the test.
class IniItemsTest : public testing::PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    // working copies are made in $TMPDIR: give them a folder of their own
    const char* old = std::getenv("TMPDIR");
    // Copied, because setenv may invalidate the pointer from getenv. An old_tmpdir_ without a
    // value means that TMPDIR was unset, and TearDown then unsets it again.
    if (old) old_tmpdir_ = old;
    std::filesystem::create_directories(pc_temp());
    ::setenv("TMPDIR", pc_temp().c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    PackageTest::TearDown();
  }

  std::filesystem::path pc_temp() const { return dir_ / "pctmp"; }
  std::vector<std::string> PcTempFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(pc_temp()))
      out.push_back(e.path().filename().string());
    return out;
  }

  // An empty result does not prove that every item worked: the failure of a transaction is
  // contained and also gives "", so the tests check the files too.
  std::string RunPackage(const std::string& body) {
    return PackageTest::RunPackage(testing::PackageXml(body));
  }
  // No temporary file left on either side.
  void ExpectNoTemporaryFiles() const {
    EXPECT_EQ(StrayRootFiles(), std::vector<std::string>{});
    EXPECT_EQ(PcTempFiles(), std::vector<std::string>{});
  }

  std::optional<std::string> old_tmpdir_;
};

TEST_F(IniItemsTest, EditsRunDeletionsFirstEachInDocumentOrder) {
  // The lower-case element is not taken as an edit and is missing from the list below: element
  // names are case-sensitive. The deletion without a key stands for the whole section and shows in
  // the list as a "D " with nothing after it.
  const XmlDocument doc = Parse(IniUpdate(R"(
      <zelFWINIAdd section="Map" key="Detail" value="High"/>
      <zelFWINIDelete section="Map"/>
      <zelFWINIAdd section="Map" key="Zoom" value="2"/>
      <zelFWINIDelete section="Display" key="Contrast"/>
      <zelfwiniadd section="Ignored" key="k" value="v"/>)"));
  Ref<zelCFWIniFile> item(new zelCFWIniFile());
  item->Load(doc.DocumentElement());
  EXPECT_EQ(item->UnitPath(), kIni);
  EXPECT_FALSE(item->GetNode());
  std::vector<std::string> order;
  item->Edits().ForEach([&](zelCFWUpdateItem& edit) {
    std::string what = dynamic_cast<zelCFWIniDelete*>(&edit) ? "D " : "A ";
    std::string key;
    GetAttributeText(edit.GetNode(), "key", key);
    order.push_back(what + key);
    EXPECT_EQ(edit.GetParentItem(), item.get());
  });
  EXPECT_EQ(order, (std::vector<std::string>{"D ", "D Contrast", "A Detail", "A Zoom"}));
  EXPECT_EQ(PcTempFiles().size(), 1u) << "the working copy exists from Load";
  item.reset();
  EXPECT_EQ(PcTempFiles(), std::vector<std::string>{}) << "and goes with the item";

  // run: had the addition come first, the deletion of [Map] would undo it
  PutUnitFile(kIni, kSettings);
  ASSERT_EQ(RunPackage(IniUpdate(R"(
      <zelFWINIAdd section="Map" key="Detail" value="High"/>
      <zelFWINIDelete section="Map"/>)")),
            "");
  EXPECT_EQ(UnitBytes(kIni), "; unit settings\r\n[Display]\r\nBrightness=50\r\nContrast = 3\r\n\r\n"
                             "[Map]\r\nDetail=High\r\n");
  ExpectNoTemporaryFiles();
}

TEST_F(IniItemsTest, UpdateWithoutEditsRoundTripsTheFileByteForByte) {
  // Besides plain text there is a file with a byte order mark and no final line end, one with
  // two-byte characters, a binary one and an empty one. A write-back that added a line end or
  // stopped at a NUL would change some of them.
  const std::string files[] = {
      kSettings,
      "\xEF\xBB\xBF[A]\nk=v\n; no final line end",
      Bytes("\xFF\xFE[\0A\0]\0\r\0\n\0k\0=\0\xE4\0\r\0\n\0"),
      Bytes("binary \0\x01\xFE\xFF junk\r\r\n"),
      "",
  };
  for (const std::string& bytes : files) {
    PutUnitFile(kIni, bytes);
    ASSERT_EQ(RunPackage(IniUpdate("")), "");
    EXPECT_EQ(UnitBytes(kIni), bytes);
    ASSERT_EQ(RunPackage(Transaction(IniUpdate(""))), "");
    EXPECT_EQ(UnitBytes(kIni), bytes);
  }
  const std::vector<std::string> log = LogEntries();
  // Presence is checked, not a count, because each pass of the loop logs the same line.
  EXPECT_NE(std::find(log.begin(), log.end(), "Updating INI \\HDD\\APP\\Settings.ini...\t\t\t\t\t\t\r"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "INI updated (\\HDD\\APP\\Settings.ini)\t\t\t\t\t\t\r"),
            log.end());
  ExpectNoTemporaryFiles();
}

TEST_F(IniItemsTest, MissingFilePlusOneAdditionCreatesThatSectionAndKey) {
  ASSERT_FALSE(UnitHas(kIni));
  ASSERT_EQ(RunPackage(IniUpdate(R"(<zelFWINIAdd section="Display" key="Brightness" value="80"/>)")),
            "");
  EXPECT_EQ(UnitBytes(kIni), "[Display]\r\nBrightness=80\r\n");
  ExpectNoTemporaryFiles();
}

TEST_F(IniItemsTest, EditsChangeOnlyTheirLinesAndKeepEncodingAndLineEnds) {
  // Names match whatever their case: "display" deletes [Display] together with the blank line
  // before [Map], and "CONTRAST" finds "Contrast = 3". Deleting what is absent is no error. A new
  // key goes after the last key of its section, before the blank line. Added lines end in CRLF
  // even in an LF file, while the old lines keep their LF.
  struct Case {
    const char* name;
    std::string edits;
    std::string before;
    std::string after;
  } cases[] = {
      {"delete section", R"(<zelFWINIDelete section="display"/>)", kSettings,
       "; unit settings\r\n[Map]\r\nDetail=Low\r\n"},
      {"delete key", R"(<zelFWINIDelete section="Display" key="CONTRAST"/>)", kSettings,
       "; unit settings\r\n[Display]\r\nBrightness=50\r\n\r\n[Map]\r\nDetail=Low\r\n"},
      {"delete missing", R"(<zelFWINIDelete section="Nowhere"/><zelFWINIDelete section="Map" key="x"/>)",
       kSettings, kSettings},
      {"empty value", R"(<zelFWINIAdd section="Map" key="Detail" value=""/>)", kSettings,
       "; unit settings\r\n[Display]\r\nBrightness=50\r\nContrast = 3\r\n\r\n[Map]\r\nDetail=\r\n"},
      {"new key", R"(<zelFWINIAdd section="Display" key="Gamma" value="2.2"/>)", kSettings,
       "; unit settings\r\n[Display]\r\nBrightness=50\r\nContrast = 3\r\nGamma=2.2\r\n\r\n"
       "[Map]\r\nDetail=Low\r\n"},
      {"LF file", R"(<zelFWINIAdd section="New" key="k" value="v"/>)", "[A]\nk=1\n",
       "[A]\nk=1\n[New]\r\nk=v\r\n"},
      {"UTF-16 LE file", R"(<zelFWINIAdd section="A" key="k" value="&#xE9;"/>)",
       Bytes("\xFF\xFE[\0A\0]\0\r\0\n\0k\0=\0x\0\r\0\n\0"),
       Bytes("\xFF\xFE[\0A\0]\0\r\0\n\0k\0=\0\xE9\0\r\0\n\0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutUnitFile(kIni, c.before);
    ASSERT_EQ(RunPackage(IniUpdate(c.edits)), "");
    EXPECT_EQ(UnitBytes(kIni), c.after);
    PutUnitFile(kIni, c.before);
    ASSERT_EQ(RunPackage(Transaction(IniUpdate(c.edits))), "");
    EXPECT_EQ(UnitBytes(kIni), c.after);
  }
  ExpectNoTemporaryFiles();
}

TEST_F(IniItemsTest, FailedEditLeavesTheUnitFileUnchanged) {
  // each failing edit follows one that already changed the working copy
  const std::string first = R"(<zelFWINIDelete section="Display" key="Brightness"/>)";
  // Each row fails with the text for its kind of edit. A key may not hold an equals sign or a line
  // feed, nor a section name a closing bracket, since these would break up the line they stand in.
  struct Case {
    std::string edit;
    const char* error;
  } cases[] = {
      {R"(<zelFWINIAdd key="k" value="v"/>)", "section not specified."},
      {R"(<zelFWINIAdd section="Map" value="v"/>)", "key not specified."},
      {R"(<zelFWINIAdd section="Map" key="k"/>)", "value not specified."},
      {R"(<zelFWINIAdd section="Map" key="a=b" value="v"/>)", "fail update ini value."},
      {R"(<zelFWINIDelete key="k"/>)", "section not specified."},
      {R"(<zelFWINIDelete section="Map" key="a&#10;b"/>)", "fail delete ini key."},
      {R"(<zelFWINIDelete section="a]b"/>)", "fail delete ini section."},
  };
  PutUnitFile(kIni, kSettings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    // Deletions run before additions, so the deletion in first has changed the working copy by the
    // time the bad edit fails, whichever kind that is. At the top level the error text reaches the
    // caller.
    EXPECT_EQ(RunPackage(IniUpdate(first + c.edit)), c.error);
    EXPECT_EQ(UnitBytes(kIni), kSettings);
    ExpectNoTemporaryFiles();
  }
  // a file that was missing stays missing
  ASSERT_TRUE(std::filesystem::remove(HostPath(kIni)));
  // cases[3] is the addition with the key a=b; the index has to follow if rows are added before
  // it.
  EXPECT_EQ(RunPackage(IniUpdate(cases[3].edit)), "fail update ini value.");
  EXPECT_FALSE(UnitHas(kIni));
  ExpectNoTemporaryFiles();
}

TEST_F(IniItemsTest, InTransactionTheFileIsReplacedOnlyAtCommit) {
  PutUnitFile(kIni, kSettings);
  ASSERT_EQ(RunPackage(""), "");  // the device handler, installed once
  const XmlDocument doc =
      Parse(Transaction(IniUpdate(R"(<zelFWINIAdd section="Map" key="Detail" value="High"/>)")));
  const std::string edited =
      "; unit settings\r\n[Display]\r\nBrightness=50\r\nContrast = 3\r\n\r\n[Map]\r\nDetail=High\r\n";

  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "roll back");
    Ref<zelCFWUpdateTransaction> t(new zelCFWUpdateTransaction());
    t->Load(doc.DocumentElement());
    ASSERT_EQ(t->Children().size(), 1u);
    // Inside a transaction the element becomes a zelCFWIniFileS, whose edited file waits on the
    // unit until the transaction is committed or rolled back.
    auto* ini = dynamic_cast<zelCFWIniFileS*>(t->Children().at(0));
    ASSERT_NE(ini, nullptr);
    uint32_t contained = 0;
    // Execute takes the edits as far as the unit: the edited file lies in the root under a
    // temporary name, the target still has its old bytes, and the PC working copy is already gone.
    // Commit or Rollback then decides which version stays.
    t->Execute(contained);
    EXPECT_EQ(UnitBytes(kIni), kSettings);
    ASSERT_EQ(StrayRootFiles().size(), 1u);
    EXPECT_EQ("\\" + StrayRootFiles()[0], ini->UnitTempPath());
    EXPECT_EQ(UnitBytes(ini->UnitTempPath()), edited);
    EXPECT_EQ(PcTempFiles(), std::vector<std::string>{});
    if (commit) {
      t->Commit();
      EXPECT_EQ(UnitBytes(kIni), edited);
      // Undoes the commit, so the roll-back pass starts from the same file as the first.
      PutUnitFile(kIni, kSettings);
    } else {
      t->Rollback();
      EXPECT_EQ(UnitBytes(kIni), kSettings);
    }
    ExpectNoTemporaryFiles();
  }
}

// When the bad edit fails, each item has something to undo: Gone.dat has been set aside, the
// edited Settings.ini waits on the unit, and Other.ini has a working copy on the PC with k already
// set to 2.
TEST_F(IniItemsTest, RolledBackTransactionLeavesNoStrayFileOnEitherSide) {
  PutUnitFile(kIni, kSettings);
  PutUnitFile("\\HDD\\APP\\Other.ini", "[A]\r\nk=1\r\n");
  PutUnitFile("\\HDD\\APP\\Gone.dat", "set aside, then put back");
  // the second INI update fails after the first put its edited file on the unit
  EXPECT_EQ(RunPackage(Transaction(
                R"(<zelFWRemoveFile file="Gone.dat" source-path="\HDD\APP"/>)" +
                IniUpdate(R"(<zelFWINIAdd section="Map" key="Detail" value="High"/>)") +
                IniUpdate(R"(<zelFWINIAdd section="A" key="k" value="2"/>)"
                          R"(<zelFWINIAdd section="A" key="bad=key" value="3"/>)",
                          "Other.ini"))),
            "");  // a transaction's failure is contained
  EXPECT_EQ(UnitBytes(kIni), kSettings);
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\Other.ini"), "[A]\r\nk=1\r\n");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\Gone.dat"), "set aside, then put back");
  ExpectNoTemporaryFiles();
}

TEST_F(IniItemsTest, PackageWithImagesAndIniUpdatesAtTopLevelAndInTransaction) {
  PutUnitFile(kIni, kSettings);
  PutUnitFile("\\HDD\\APP\\Other.ini", "[A]\nk=1\n");
  const std::string image = "operating system image";
  PutPcFile("payload/os.img", image);
  PutPcFile("payload/bl.img", "boot loader");
  // The elements stand in the order OS image, INI update, transaction, boot loader image, which is
  // not the order they run in. The log checks at the end rely on that difference.
  ASSERT_EQ(RunPackage(R"(
      <zelFWOSUpdate file="os.img" source-path="payload"/>)" +
                       IniUpdate(R"(<zelFWINIDelete section="Display" key="Contrast"/>)") +
                       Transaction(IniUpdate(R"(<zelFWINIAdd section="A" key="k" value="2"/>)",
                                             "Other.ini") +
                                   R"(<zelFWBLUpdate file="bl.img" source-path="payload"/>)") +
                       R"(<zelFWBLUpdate file="bl.img" source-path="payload"/>)"),
            "");
  EXPECT_EQ(UnitBytes(kIni),
            "; unit settings\r\n[Display]\r\nBrightness=50\r\n\r\n[Map]\r\nDetail=Low\r\n");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\Other.ini"), "[A]\nk=2\n");
  EXPECT_EQ(testing::ReadFileBytes(unit_dir() / "firmware" / "OS.img"), image);
  // an image inside a transaction is not an item there; the top-level one is
  const std::string installs = testing::ReadFileBytes(unit_dir() / "firmware" / "install.log");
  // find and rfind agree when the line occurs once or not at all, and the next check rules out the
  // latter. "boot loader" has 11 bytes.
  EXPECT_EQ(installs.find("BL 11 bytes"), installs.rfind("BL 11 bytes"));
  EXPECT_NE(installs.find("BL 11 bytes"), std::string::npos);
  // package order: the transaction, the INI update, then the images by kind
  const std::vector<std::string> log = LogEntries();
  // A missing entry fails here but does not stop the test. Its position is then the size of the
  // log, so the order checks below still have a number to compare.
  auto at = [&](const std::string& entry) {
    const auto it = std::find(log.begin(), log.end(), entry);
    EXPECT_NE(it, log.end()) << entry;
    return it - log.begin();
  };
  EXPECT_LT(at("Transaction complete.\t\t\t\t\t\t\n"),
            at("Updating INI \\HDD\\APP\\Settings.ini...\t\t\t\t\t\t\r"));
  EXPECT_LT(at("INI updated (\\HDD\\APP\\Settings.ini)\t\t\t\t\t\t\r"),
            at("Updating " + PcPath("payload/bl.img") + " ...\n"));
  EXPECT_LT(at("Updating " + PcPath("payload/bl.img") + " ...\n"),
            at("Updating " + PcPath("payload/os.img") + " ...\n"));
  ExpectNoTemporaryFiles();
}

}  // namespace
}  // namespace zelfw
