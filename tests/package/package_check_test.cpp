// The package check without a unit: its findings for bad packages, and the
// plan in the order the engine runs the items, with validation's counts.
#include "package/plan/package_check.h"

#include <gmock/gmock.h>

#include <algorithm>

#include "package/plan/absent_unit.h"
#include "platform/formats/crc64/crc64.h"
#include "tests/package/package_fixture.h"

namespace zelfw::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the check with an API that stands for an absent unit, on a package folder with small
// payloads. Their sizes of 10, 20 and 30 bytes differ, so a wrong sum or a mixed-up file shows in
// the plan's figures.
class PackageCheckTest : public SimUnitTest {
 protected:
  void SetUp() override {
    SimUnitTest::SetUp();
    // Set after the base class has done its own set-up, so this factory is the one in force while
    // the test runs.
    SetRemoteApiFactory(MakeAbsentUnitApi);
    SetProgramFolder(program_dir().string());
    PutPcFile("zelFWSys.dll", "handler library");
    PutPcFile("payload/a.bin", std::string(10, 'a'));
    PutPcFile("payload/b.bin", std::string(20, 'b'));
    PutPcFile("payload/os.img", std::string(30, 'o'));
  }

  void TearDown() override {
    // The program folder is global state and would carry over into the next test. It is reset
    // before the base class tears down its part.
    SetProgramFolder("");
    SimUnitTest::TearDown();
  }

  // Overwrites zelFWUpd.xml on each call, so one test can check many packages in turn. The payload
  // files stay in place between calls.
  PackageCheck Check(const std::string& xml) {
    WriteFileBytes(program_dir() / "zelFWUpd.xml", xml);
    return CheckPackage(program_dir().string());
  }

  // Turns findings into "line: text", as in "3: target-path attribute not specified.", so that one
  // comparison covers both place and wording. Findings keep their order, and those of the other
  // severity are left out.
  static std::vector<std::string> Texts(const PackageCheck& check, CheckSeverity severity) {
    std::vector<std::string> texts;
    for (const CheckFinding& f : check.findings)
      if (f.severity == severity) texts.push_back(std::to_string(f.line) + ": " + f.text);
    return texts;
  }
};

// Guards the example package: a new check that objects to it, even with a mere warning, fails
// here. Both severities are printed, so the offending finding shows in the output.
TEST_F(PackageCheckTest, SamplePackageHasNoFindings) {
  const PackageCheck check = CheckPackage(SourceDir() + "/examples/package");
  EXPECT_TRUE(check.findings.empty())
      << ::testing::PrintToString(Texts(check, CheckSeverity::Error))
      << ::testing::PrintToString(Texts(check, CheckSeverity::Warning));
  EXPECT_EQ(check.plan.steps.size(), 4u);
  // The check has to point the global program folder at the package it examines, here one outside
  // the fixture's folder. Afterwards the former value must be back, given with a trailing slash.
  EXPECT_EQ(ProgramFolder(), program_dir().string() + "/") << "the program folder is put back";
}

TEST_F(PackageCheckTest, BytesAreCheckedAsTheFileOfTheirFolder) {
  // The first package parses but has a relative target and a missing payload, so its findings
  // depend on the folder. The second is not well-formed and takes the parse-error path. Both entry
  // points must agree on each.
  const std::string cases[] = {
      testing::PackageXml(R"(<zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD"/>
<zelFWUpdateFile file="missing.bin" source-path="payload" target-path="HDD"/>)"),
      "<zelFWUpdate>\n<unclosed>",
  };
  for (const std::string& xml : cases) {
    const PackageCheck from_file = Check(xml);
    // Gets the same text as bytes along with the folder. The folder is still needed to find the
    // payloads and to form the package path used in messages.
    const PackageCheck from_bytes = CheckPackageXml(program_dir().string(), xml);
    EXPECT_EQ(Texts(from_bytes, CheckSeverity::Error), Texts(from_file, CheckSeverity::Error));
    EXPECT_EQ(Texts(from_bytes, CheckSeverity::Warning), Texts(from_file, CheckSeverity::Warning));
    EXPECT_EQ(from_bytes.plan.steps.size(), from_file.plan.steps.size());
    // Even when the package comes as bytes, it is reported under the path the file would have, so
    // messages look the same either way.
    EXPECT_EQ(from_bytes.package_path, from_file.package_path);
  }
}

// Each bad package yields its finding, on the element's line (the items
// start on line 3 of PackageXml's document).
TEST_F(PackageCheckTest, EachCheckReportsItsFinding) {
  // One bad package and the finding it must give. The severity does double duty: it selects the
  // list to search and also tells whether the package as a whole still passes.
  struct Case {
    const char* name;
    std::string xml;
    CheckSeverity severity;
    uint32_t line;
    std::string text;
  };
  // Attributes that load without trouble, so that the fault a case is named for does not come with
  // a missing payload.
  const std::string ok_file = R"(file="a.bin" source-path="payload")";
  const Case cases[] = {
      {"wrong root", "<?xml version=\"1.0\"?>\n<update/>\n", CheckSeverity::Error, 2,
       FormatText(Text(text_id::kCheckWrongRoot), std::string("update"))},
      {"no target model", PackageXml("", R"(device-handler="zelFWSys.dll")"), CheckSeverity::Error,
       2, Text(text_id::kCheckNoTargetModel)},
      {"no device handler", PackageXml("", R"(target-model="2731")"), CheckSeverity::Error, 2,
       Text(text_id::kCheckNoDeviceHandler)},
      {"device handler missing", PackageXml("", R"(target-model="2731" device-handler="gone.dll")"),
       CheckSeverity::Error, 2,
       FormatText(Text(text_id::kCheckFileUnreadable), PcPath("gone.dll"))},
      {"unknown attribute",
       PackageXml(R"(<zelFWUpdateFile )" + ok_file + R"( target-path="\HDD\A" mode="fast"/>)"),
       CheckSeverity::Warning, 3,
       FormatText(Text(text_id::kCheckUnknownAttribute), std::string("mode"),
                  std::string("zelFWUpdateFile"))},
      {"missing attribute", PackageXml(R"(<zelFWUpdateFile )" + ok_file + "/>"),
       CheckSeverity::Error, 3, "target-path attribute not specified."},
      {"payload missing",
       PackageXml(
           R"(<zelFWUpdateFile file="gone.bin" source-path="payload" target-path="\HDD\A"/>)"),
       CheckSeverity::Error, 3, "file doesn't exist. (" + PcPath("payload/gone.bin") + ")"},
      {"payload is a folder",
       PackageXml(R"(<zelFWUpdateFile file="payload" source-path="." target-path="\HDD\A"/>)"),
       CheckSeverity::Error, 3, "file doesn't exist. (" + PcPath("./payload") + ")"},
      {"relative unit path", PackageXml(R"(<zelFWRemoveFile file="x.dat" source-path="HDD\A"/>)"),
       CheckSeverity::Error, 3,
       FormatText(Text(text_id::kCheckPathNotAbsolute), std::string("HDD\\A\\x.dat"))},
      {"bad character",
       PackageXml(R"(<zelFWUpdateFile )" + ok_file + R"( target-path="\HDD\A?"/>)"),
       CheckSeverity::Error, 3,
       FormatText(Text(text_id::kCheckPathCharacters), std::string("\\HDD\\A?\\a.bin"))},
      {"not on HDD", PackageXml(R"(<zelFWUpdateFile )" + ok_file + R"( target-path="\Windows"/>)"),
       CheckSeverity::Warning, 3,
       FormatText(Text(text_id::kCheckPathNotOnHdd), std::string("\\Windows\\a.bin"))},
      {"path too long",
       PackageXml(R"(<zelFWRemoveFile file=")" + std::string(300, 'x') +
                  R"(" source-path="\HDD"/>)"),
       CheckSeverity::Error, 3, "Unit path too long (\\HDD\\" + std::string(300, 'x') + ")"},
      {"INI add without value",
       PackageXml("<zelFWINIUpdate file=\"s.ini\" source-path=\"\\HDD\">\n"
                  "<zelFWINIAdd section=\"S\" key=\"k\"/></zelFWINIUpdate>"),
       CheckSeverity::Error, 4,
       FormatText(Text(text_id::kCheckMissingAttribute), std::string("zelFWINIAdd"),
                  std::string("value"))},
      {"INI section with ]",
       PackageXml("<zelFWINIUpdate file=\"s.ini\" source-path=\"\\HDD\">\n"
                  "<zelFWINIDelete section=\"S]\"/></zelFWINIUpdate>"),
       CheckSeverity::Error, 4, FormatText(Text(text_id::kCheckIniSection), std::string("S]"))},
      {"INI key with =",
       PackageXml("<zelFWINIUpdate file=\"s.ini\" source-path=\"\\HDD\">\n"
                  "<zelFWINIAdd section=\"S\" key=\"a=b\" value=\"1\"/></zelFWINIUpdate>"),
       CheckSeverity::Error, 4, FormatText(Text(text_id::kCheckIniKey), std::string("a=b"))},
      {"INI value with a line break",
       PackageXml("<zelFWINIUpdate file=\"s.ini\" source-path=\"\\HDD\">\n"
                  "<zelFWINIAdd section=\"S\" key=\"k\" value=\"1&#10;2\"/></zelFWINIUpdate>"),
       CheckSeverity::Error, 4, FormatText(Text(text_id::kCheckIniValue), std::string("k"))},
      {"INI update without edits",
       PackageXml(R"(<zelFWINIUpdate file="s.ini" source-path="\HDD"/>)"), CheckSeverity::Warning,
       3, Text(text_id::kCheckNoIniEdits)},
      {"empty transaction", PackageXml("<zelFWUpdateTransaction/>"), CheckSeverity::Warning, 3,
       Text(text_id::kCheckEmptyTransaction)},
      {"unknown image kind", PackageXml(R"(<zelFWMapUpdate )" + ok_file + "/>"),
       CheckSeverity::Error, 3,
       FormatText(Text(text_id::kCheckUnknownImageKind), std::string("zelFWMapUpdate"))},
      {"image kind in the wrong case", PackageXml(R"(<zelFWosUpdate )" + ok_file + "/>"),
       CheckSeverity::Error, 3,
       FormatText(Text(text_id::kCheckUnknownImageKind), std::string("zelFWosUpdate"))},
      {"unknown element", PackageXml("<readme/>"), CheckSeverity::Warning, 3,
       FormatText(Text(text_id::kCheckUnknownElement), std::string("readme"))},
      {"image inside a transaction",
       PackageXml("<zelFWUpdateTransaction>\n<zelFWOSUpdate " + ok_file +
                  "/></zelFWUpdateTransaction>"),
       CheckSeverity::Warning, 4,
       FormatText(Text(text_id::kCheckUnknownElement), std::string("zelFWOSUpdate"))},
      {"no items", PackageXml(""), CheckSeverity::Warning, 2, Text(text_id::kCheckNoItems)},
      {"two INI updates of one file",
       PackageXml("<zelFWINIUpdate file=\"s.ini\" source-path=\"\\HDD\"><zelFWINIDelete "
                  "section=\"A\"/></zelFWINIUpdate>\n"
                  "<zelFWUpdateTransaction><zelFWINIUpdate file=\"S.INI\" source-path=\"\\hdd\">"
                  "<zelFWINIDelete section=\"B\"/></zelFWINIUpdate></zelFWUpdateTransaction>"),
       CheckSeverity::Warning, 4,
       FormatText(Text(text_id::kCheckSameUnitFile), std::string("\\HDD\\s.ini"), 3u, 4u)},
      {"a file update and an INI update of one file",
       PackageXml(R"(<zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD"/>)"
                  "\n<zelFWINIUpdate file=\"a.bin\" source-path=\"\\HDD\"><zelFWINIDelete "
                  "section=\"A\"/></zelFWINIUpdate>"),
       CheckSeverity::Warning, 4,
       FormatText(Text(text_id::kCheckSameUnitFile), std::string("\\HDD\\a.bin"), 3u, 4u)},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, as every case fails on the same few lines below.
    SCOPED_TRACE(c.name);
    const PackageCheck check = Check(c.xml);
    // Searches for the finding rather than comparing the whole list, because one fault may lead to
    // more than one finding.
    EXPECT_THAT(Texts(check, c.severity),
                ::testing::Contains(std::to_string(c.line) + ": " + c.text));
    // A warning alone leaves the package fit to run, while an error does not. This also means that
    // a warning case fails if it raises any error besides.
    EXPECT_EQ(check.ok(), c.severity == CheckSeverity::Warning)
        << ::testing::PrintToString(Texts(check, CheckSeverity::Error));
  }
}

TEST_F(PackageCheckTest, XmlThatDoesNotParseTellsWhere) {
  const PackageCheck check = Check(
      "<?xml version=\"1.0\"?>\n<zelFWUpdate target-model=\"2731\">\n"
      "  <zelFWRemoveFile file=\"a\" source-path=\"\\HDD\">\n</zelFWUpdate>\n");
  // Stops the test here if there is no finding, since the lines below read findings[0].
  ASSERT_EQ(check.findings.size(), 1u);
  EXPECT_EQ(check.findings[0].line, 4u);
  // Asks only for some column, as the exact one depends on where the parser places the error.
  EXPECT_GT(check.findings[0].column, 0u);
  EXPECT_THAT(
      check.findings[0].text,
      ::testing::StartsWith(FormatText(Text(text_id::kPackageNotLoaded), PcPath("zelFWUpd.xml")) +
                            "\nLine 4, column "));
  EXPECT_THAT(check.findings[0].text, HasSubstr("zelFWRemoveFile"));
  EXPECT_TRUE(check.plan.steps.empty());
}

// The document's order is not the run's: top-level items go by kind
// (removals, transactions, file updates, INI updates, images), a
// transaction's children likewise (removals, updates, INI updates), an INI
// update's edits deletions first.
TEST_F(PackageCheckTest, PlanFollowsTheEnginesOrderNotTheDocuments) {
  const PackageCheck check = Check(PackageXml(R"(
<zelFWOSUpdate file="os.img" source-path="payload"/>
<zelFWINIUpdate file="top.ini" source-path="\HDD\APP">
  <zelFWINIAdd section="S" key="k" value="v"/>
  <zelFWINIDelete section="Old"/>
  <zelFWINIDelete section="S" key="gone"/>
</zelFWINIUpdate>
<zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD\APP"/>
<zelFWUpdateTransaction>
  <zelFWINIUpdate file="tx.ini" source-path="\HDD\APP"><zelFWINIAdd section="T" key="k" value="1"/></zelFWINIUpdate>
  <zelFWUpdateFile file="b.bin" source-path="payload" target-path="\HDD\MAPS"/>
  <zelFWRemoveFile file="old.idx" source-path="\HDD\MAPS"/>
</zelFWUpdateTransaction>
<zelFWRemoveFile file="Obsolete.dat" source-path="\HDD\APP"/>)"));
  // Stops with the errors printed if the package is not accepted, because the checks below index
  // deep into the plan.
  ASSERT_TRUE(check.ok()) << ::testing::PrintToString(Texts(check, CheckSeverity::Error));

  std::vector<std::string> order;
  // Flattens the tree of steps into lines, two spaces deeper for each level. The lambda calls
  // itself, so it needs a named std::function that it can capture by reference.
  std::function<void(const std::vector<PlanStep>&, const std::string&)> walk =
      [&](const std::vector<PlanStep>& steps, const std::string& indent) {
        for (const PlanStep& s : steps) {
          // Joins the path, section and key without separators, and fields a step does not use are
          // empty. Key "gone" in section "S" thus reads "Sgone", and a transaction or an image
          // ends in a bare space.
          order.push_back(indent + s.element + " " + s.unit_path + s.section + s.key);
          walk(s.steps, indent + "  ");
        }
      };
  walk(check.plan.steps, "");
  EXPECT_THAT(
      order,
      ElementsAre("zelFWRemoveFile \\HDD\\APP\\Obsolete.dat", "zelFWUpdateTransaction ",
                  "  zelFWRemoveFile \\HDD\\MAPS\\old.idx", "  zelFWUpdateFile \\HDD\\MAPS\\b.bin",
                  "  zelFWINIUpdate \\HDD\\APP\\tx.ini", "    zelFWINIAdd Tk",
                  "zelFWUpdateFile \\HDD\\APP\\a.bin", "zelFWINIUpdate \\HDD\\APP\\top.ini",
                  "  zelFWINIDelete Old", "  zelFWINIDelete Sgone", "  zelFWINIAdd Sk",
                  "zelFWOSUpdate "));
  // The indexes follow the order just checked: 0 the removal, 1 the transaction, 2 the copy, 3 the
  // INI update and 4 the image.
  const std::vector<PlanStep>& steps = check.plan.steps;
  EXPECT_EQ(steps[0].action, PlanAction::Remove);
  EXPECT_EQ(steps[1].action, PlanAction::Transaction);
  // The same element leads to another action inside a transaction: a removal sets the file aside
  // instead of deleting it, and a file update is an Upload where the top-level one is a Copy.
  EXPECT_EQ(steps[1].steps[0].action, PlanAction::SetAside);
  EXPECT_EQ(steps[1].steps[1].action, PlanAction::Upload);
  EXPECT_EQ(steps[1].steps[1].bytes, 20u);
  EXPECT_EQ(steps[2].action, PlanAction::Copy);
  EXPECT_EQ(steps[2].bytes, 10u);
  // Both deletions come before the addition, though the document lists the addition first. Leaving
  // out the key is what turns a deletion of one key into a deletion of the whole section.
  EXPECT_EQ(steps[3].steps[0].action, PlanAction::DeleteIniSection);
  EXPECT_EQ(steps[3].steps[1].action, PlanAction::DeleteIniKey);
  EXPECT_EQ(steps[3].steps[2].action, PlanAction::SetIniValue);
  EXPECT_EQ(steps[3].steps[2].value, "v");
  EXPECT_EQ(steps[4].action, PlanAction::InstallImage);
  EXPECT_EQ(steps[4].image_kind, 2u);
  // These 30 bytes are less than the 40 the transaction needs at its peak, 20 for the upload and
  // 20 for the INI file. The larger of the two decides the object store figure below, so it is 40
  // and not 70.
  EXPECT_EQ(steps[4].bytes, 30u);
  const std::string image(30, 'o');
  // The checksum is already worked out from the PC file during the check, without any unit to send
  // it to.
  EXPECT_EQ(steps[4].crc, Crc64We(image.data(), image.size()));
  EXPECT_EQ(steps[4].line, 4u);

  // The transaction's upload and edited INI file (counted at the most its
  // one addition can make of it: 2 x "[T]\r\nk=v\r\n" = 20 bytes) wait in
  // the object store only while the transaction runs; the image needs its
  // own room there, not the sum.
  EXPECT_EQ(check.plan.object_store_needed, 40u);
  // The copy, the upload and the growth of both INI files land on \HDD.
  EXPECT_EQ(check.plan.hdd_needed, 70u);
  // 10 for the copy, 20 for the upload and 30 for the image. INI edits do not count here, while
  // the figure for \HDD leaves out the image and adds 20 for each INI file: 10 + 20 + 20 + 20 =
  // 70.
  EXPECT_EQ(check.plan.total_bytes, 60u);  // the bytes the items copy
}

// An item that cannot be loaded gives its error and is left out of the plan, but the check goes
// on. The user sees all the faults of a package at once, beside the steps that are in order.
TEST_F(PackageCheckTest, ItemsThatLoadArePlannedBesideOnesThatDoNot) {
  const PackageCheck check = Check(PackageXml(R"(
<zelFWUpdateFile file="gone.bin" source-path="payload" target-path="\HDD\APP"/>
<zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD\APP"/>)"));
  EXPECT_EQ(check.Count(CheckSeverity::Error), 1u);
  // Must hold before steps[0] is read. The one remaining step is the second element, so the failed
  // item leaves no empty place in the plan.
  ASSERT_EQ(check.plan.steps.size(), 1u);
  EXPECT_EQ(check.plan.steps[0].unit_path, "\\HDD\\APP\\a.bin");
}

}  // namespace
}  // namespace zelfw::testing
