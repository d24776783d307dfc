// Loading the package document: model check, device handler, top-level items.
#include <filesystem>
#include <cstdlib>
#include <regex>

#include "package/copy_file.h"
#include "package/delete_file.h"
#include "package/update_transaction.h"
#include "tests/package/package_fixture.h"

namespace zelfw {
namespace {

// Loads package documents against a simulated unit and checks what a load refuses, what it leaves
// on the unit and which items it creates. A load checks the root element, compares the target
// model with the unit's serial number, copies the device handler to the unit's root and then
// builds the items. Failures arrive as the thrown text, with "" for success, so the tests compare
// strings and then look at the unit's files, the log or the package's children.
class PackageLoadTest : public testing::PackageTest {
 protected:
  // The package is gone when this returns, so callers can examine only the error text, the output
  // and what stayed on the unit.
  std::string LoadWith(const std::string& attributes, const std::string& body = "") {
    zelCFWUpdate package;
    return Load(package, testing::PackageXml(body, attributes));
  }
  // Files in the unit's root other than what the unit was made with.
  size_t RootFileCount() const { return RootFiles().size(); }
};

TEST_F(PackageLoadTest, OtherRootElementLoadsEmptyWithoutTouchingTheUnit) {
  zelCFWUpdate package;
  // The root's name merely begins with the expected one, so a prefix comparison would be caught
  // here, and model 9999 would fail if the model check ran at all.
  EXPECT_EQ(Load(package, "<zelFWUpdatePackage target-model=\"9999\"><zelFWUpdateFile/>"
                          "</zelFWUpdatePackage>"),
            "");
  EXPECT_TRUE(package.Children().empty());
  EXPECT_FALSE(rapi_->HandlerPath());
  EXPECT_EQ(RootFileCount(), 0u);
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{"Parse XML...\t\t\t\t\t\t\t\r"}));
}

TEST_F(PackageLoadTest, ModelMatchesOnTheFirstFourCharactersOrFourZeros) {
  // the unit's serial number text is "2731ABCDEFGHIJK"
  struct Case {
    // Four characters are compared: "2731-XL" fits through its "2731", while "273" is too short to
    // match. "000" is likewise one zero short of the form that fits any unit.
    const char* target_model;
    bool fits;
  } cases[] = {
      {"2731", true}, {"2731-XL", true}, {"0000", true},  {"0000ANY", true},
      {"2732", false}, {"273", false},   {"", false},     {"000", false},
  };
  for (const Case& c : cases) {
    // Without this, the last detail text could be one from an earlier case.
    sink_.Clear();
    const std::string error =
        LoadWith(fmt::format(R"(target-model="{}" device-handler="zelFWSys.dll")", c.target_model));
    if (c.fits) {
      EXPECT_EQ(error, "") << c.target_model;
    } else {
      EXPECT_EQ(error, "This package is not specified for connected device") << c.target_model;
      EXPECT_EQ(sink_.DetailTexts().back(), Text(text_id::kModelMismatch));
    }
  }
}

TEST_F(PackageLoadTest, ModelCheckShowsItsStatusAndCleansUpItsCopy) {
  const std::filesystem::path tmp = dir_ / "tmp";
  std::filesystem::create_directories(tmp);
  const char* old = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the text that getenv pointed to; afterwards the old
  // pointer serves only to tell unset from set.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const std::string ok = LoadWith(R"(target-model="2731" device-handler="zelFWSys.dll")");
  const std::string mismatch = LoadWith(R"(target-model="1111" device-handler="zelFWSys.dll")");
  old ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");

  EXPECT_EQ(ok, "");
  EXPECT_EQ(mismatch, "This package is not specified for connected device");
  EXPECT_EQ(sink_.StatusTexts().front(), Text(text_id::kCheckingModel));
  // One load passed and one was refused, so this covers the temporary copy on both ways out.
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST_F(PackageLoadTest, MismatchFailsBeforeAnythingIsCopiedToTheUnit) {
  EXPECT_EQ(LoadWith(R"(target-model="1111" device-handler="zelFWSys.dll")"),
            "This package is not specified for connected device");
  // A load that passes the model check leaves the handler in the root, so an empty root shows the
  // check comes first.
  EXPECT_EQ(RootFileCount(), 0u);
}

TEST_F(PackageLoadTest, MissingAttributes) {
  EXPECT_EQ(LoadWith(R"(device-handler="zelFWSys.dll")"), "Package for unknown model...");
  // A failure while copying the handler is wrapped: the inner text, including its line end in the
  // next case, stands between the parentheses.
  EXPECT_EQ(LoadWith(R"(target-model="2731")"),
            "Coundn't copy main module (Package for unknown model...)");
  EXPECT_EQ(LoadWith(R"(target-model="2731" device-handler="missing.dll")"),
            "Coundn't copy main module (Couldn't copy file from PC (2)\n)");
}

TEST_F(PackageLoadTest, UnitWithoutModelFileFailsAndGetsNoEmptyOne) {
  std::filesystem::remove(HostPath(kUnitInfoPath));
  EXPECT_EQ(LoadWith(R"(target-model="2731" device-handler="zelFWSys.dll")"),
            "Couldn't check model.");
  // Reading the model must not create the file as a side effect.
  EXPECT_FALSE(UnitHas(kUnitInfoPath));
}

TEST_F(PackageLoadTest, ModelFileThatDoesNotParseOrLacksTheSerial) {
  // In turn: an empty file, XML that breaks off, and well-formed XML without a serial number. All
  // end in the same text, not in a model mismatch.
  for (const char* text : {"", "<Unit><SerialNumber>2731", "<Unit><Model>2731</Model></Unit>"}) {
    PutUnitFile(kUnitInfoPath, text);
    EXPECT_EQ(LoadWith(R"(target-model="2731" device-handler="zelFWSys.dll")"),
              "Couldn't check model.")
        << text;
  }
}

TEST_F(PackageLoadTest, DeviceHandlerIsCopiedToAFreshNameAndKept) {
  EXPECT_EQ(LoadWith(R"(target-model="2731" device-handler="zelFWSys.dll")"), "");
  ASSERT_TRUE(rapi_->HandlerPath());
  const std::string path = *rapi_->HandlerPath();
  // For example \FW1A2F.tmp: four upper-case hex digits, directly in the root.
  EXPECT_TRUE(std::regex_match(path, std::regex(R"(\\FW[0-9A-F]{4}\.tmp)"))) << path;
  EXPECT_EQ(UnitBytes(path), "handler library");
}

TEST_F(PackageLoadTest, TopLevelItemsInTheGrammarsOrder) {
  // The file has to exist, since loading a copy item fails when its source is missing.
  PutPcFile("payload/a.bin", "a");
  zelCFWUpdate package;
  ASSERT_EQ(Load(package, testing::PackageXml(R"(
      <zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD"/>
      <zelFWUpdateTransaction/>
      <zelFWRemoveFile file="x.bin" source-path="\HDD"/>
      <zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD\B"/>
      <zelfwremovefile file="case.bin" source-path="\HDD"/>
      <zelFWUnknown/>)")),
            "");
  std::vector<std::string> kinds;
  package.Children().ForEach([&](zelCFWUpdateItem& item) {
    if (auto* copy = dynamic_cast<zelCFWCopyFile*>(&item)) kinds.push_back("copy " + copy->UnitPath());
    if (auto* del = dynamic_cast<zelCFWDeleteFile*>(&item)) kinds.push_back("delete " + del->UnitPath());
    if (dynamic_cast<zelCFWUpdateTransaction*>(&item)) kinds.push_back("transaction");
    EXPECT_EQ(item.GetParentItem(), &package);
  });
  // Items are grouped by kind, whatever their order in the document: removals, then transactions,
  // then copies, with document order kept within the copies. The lower-case element and the
  // unknown one are skipped without an error, so six elements give four items.
  EXPECT_EQ(kinds, (std::vector<std::string>{"delete \\HDD\\x.bin", "transaction",
                                             "copy \\HDD\\a.bin", "copy \\HDD\\B\\a.bin"}));
}

TEST_F(PackageLoadTest, FailedItemLoadKeepsEarlierItemsForRollback) {
  PutPcFile("payload/a.bin", "a");
  zelCFWUpdate package;
  EXPECT_EQ(Load(package, testing::PackageXml(R"(
      <zelFWRemoveFile file="x.bin" source-path="\HDD"/>
      <zelFWUpdateFile file="missing.bin" source-path="payload" target-path="\HDD"/>)")),
            "file doesn't exist. (" + PcPath("payload/missing.bin") + ")");
  // The removal was loaded before the copy failed and stays in the list; the failed copy is not
  // added.
  EXPECT_EQ(package.Children().size(), 1u);
}

}  // namespace
}  // namespace zelfw
