// A copy that arrives damaged on the unit is never installed: each kind of
// upload (file item, transaction, INI file, device handler, firmware image)
// with its copy damaged twice, and with only its first copy damaged.
#include <filesystem>
#include <string>
#include <vector>

#include "device/unit_copy_check.h"
#include "tests/package/package_fixture.h"

namespace zelfw {
namespace {

// Damages chosen uploads on the simulated unit and checks that a bad copy is sent once more and,
// if it is bad again, never takes the place of the old file. DamageWrites reopens the unit with
// the numbers of the files to spoil, and a package run then meets them in order. Number 1 is the
// device handler's copy, 2 the first upload of the package and 3 its second attempt. So {2, 3} has
// to end in an error or an undone transaction with the old content kept, and {2} in a normal
// installation.
class UploadCheckTest : public testing::PackageTest {
 protected:
  // The base set-up comes first because the files below are put into the places it prepares. The
  // old contents differ from what the packages install, so each test can tell which version
  // survived.
  void SetUp() override {
    PackageTest::SetUp();
    PutPcFile("payload/a.bin", "new a");
    PutPcFile("payload/image.img", "an image");
    PutUnitFile("\\HDD\\APP\\a.bin", "old a");
    PutUnitFile("\\HDD\\APP\\Settings.ini", "[Map]\r\nZoom=1\r\n");
  }
  // Reopens the unit so that the files written in these places (counted
  // from 1, the device handler's copy first) arrive damaged.
  void DamageWrites(std::vector<uint32_t> ordinals) {
    Unlink();
    sim::SimUnitConfig config = sim::ReadSimUnitConfig(unit_dir());
    config.corrupt_writes = std::move(ordinals);
    sim::WriteSimUnitConfig(unit_dir(), config);
    Link();
    // The handler is uploaded during the run and not by Link, so its log line is still counted
    // after this.
    sink_.Clear();
  }
  // Temporary names left anywhere on the unit, the device handler aside.
  std::vector<std::string> TemporaryFiles() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(unit_fs())) {
      const std::string name = entry.path().filename().string();
      // Takes in any name that begins with FW, in any folder, apart from the known handler names.
      if (name.rfind("FW", 0) == 0 && !handlers_.count(name)) out.push_back(name);
    }
    return out;
  }
  size_t Logged(uint32_t id) const {
    const std::string text = Text(id);
    // The logged entry has its placeholders filled in, so only the text before the first % is
    // compared: "Sent %s" would be looked up as "Sent ". If there is no %, find returns npos and
    // substr keeps the whole text.
    const std::string prefix = text.substr(0, text.find('%'));
    size_t n = 0;
    for (const std::string& entry : LogEntries()) n += entry.rfind(prefix, 0) == 0;
    return n;
  }
  // Recognises the error by its wording, so a change to that message has to be made here as well.
  bool DamagedTwice(const std::string& error) const {
    return error.find("arrived damaged on the unit twice") != std::string::npos;
  }
  // Judged by the log file in the unit's firmware folder, which has to be absent if the installer
  // was never started.
  bool ImageInstalled() const { return std::filesystem::exists(unit_dir() / "firmware" / "install.log"); }
};

// The items are kept as bare elements so that a test can use them at the top level or inside a
// transaction.
const std::string kFileItem =
    R"(<zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD\APP"/>)";
const std::string kIniItem =
    R"(<zelFWINIUpdate file="Settings.ini" source-path="\HDD\APP"><zelFWINIAdd section="Map" key="Zoom" value="2"/></zelFWINIUpdate>)";
const std::string kImageItem = R"(<zelFWOSUpdate file="image.img" source-path="payload"/>)";

TEST_F(UploadCheckTest, FileItemDamagedTwiceFailsAndKeepsTheOldFile) {
  DamageWrites({2, 3});
  EXPECT_TRUE(DamagedTwice(RunPackage(testing::PackageXml(kFileItem))));
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "old a");
  EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(UploadCheckTest, FileItemDamagedOnceIsInstalledAndLoggedAsSentTwice) {
  DamageWrites({2});
  EXPECT_EQ(RunPackage(testing::PackageXml(kFileItem)), "");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "new a");
  // the handler's copy and the file's: one line each
  EXPECT_EQ(Logged(text_id::kUnitCopyChecked), 1u);
  // The handler arrived whole at the first attempt and a.bin at the second, so each of the two
  // messages appears once.
  EXPECT_EQ(Logged(text_id::kUnitCopyCheckedSecondTime), 1u);
  EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(UploadCheckTest, TransactionWithADamagedCopyIsUndoneAndTheRunGoesOn) {
  PutPcFile("payload/b.bin", "new b");
  PutPcFile("payload/c.bin", "new c");
  PutUnitFile("\\HDD\\APP\\gone.bin", "kept");
  // the handler, a.bin, b.bin twice
  DamageWrites({3, 4});
  EXPECT_EQ(RunPackage(testing::PackageXml(R"(
      <zelFWUpdateTransaction>
        <zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD\APP"/>
        <zelFWUpdateFile file="b.bin" source-path="payload" target-path="\HDD\APP"/>
        <zelFWRemoveFile file="gone.bin" source-path="\HDD\APP"/>
      </zelFWUpdateTransaction>
      <zelFWUpdateFile file="c.bin" source-path="payload" target-path="\HDD\APP"/>)")),
            "");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "old a");
  EXPECT_FALSE(UnitHas("\\HDD\\APP\\b.bin"));
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\gone.bin"), "kept");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\c.bin"), "new c");
  EXPECT_TRUE(TemporaryFiles().empty());
  EXPECT_EQ(CountLog(Text(text_id::kAllItemsProcessed)), 1u);
}

TEST_F(UploadCheckTest, TransactionWithACopyDamagedOnceIsCommitted) {
  DamageWrites({2});
  EXPECT_EQ(RunPackage(testing::PackageXml("<zelFWUpdateTransaction>" + kFileItem +
                                           "</zelFWUpdateTransaction>")),
            "");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "new a");
  EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(UploadCheckTest, IniUploadDamagedTwiceFailsAndKeepsTheOldFile) {
  DamageWrites({2, 3});
  EXPECT_TRUE(DamagedTwice(RunPackage(testing::PackageXml(kIniItem))));
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\Settings.ini"), "[Map]\r\nZoom=1\r\n");
  EXPECT_TRUE(TemporaryFiles().empty());

  // The failed run left Zoom=1 in place, so a change to 2 can only come from this second run.
  DamageWrites({2});
  EXPECT_EQ(RunPackage(testing::PackageXml(kIniItem)), "");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\Settings.ini"), "[Map]\r\nZoom=2\r\n");
}

TEST_F(UploadCheckTest, IniUploadInATransactionDamagedTwiceIsUndone) {
  DamageWrites({2, 3});
  // The same damage that fails a top-level INI item gives no error here, because the transaction
  // contains it. The unchanged file is what shows that it was undone.
  EXPECT_EQ(RunPackage(testing::PackageXml("<zelFWUpdateTransaction>" + kIniItem +
                                           "</zelFWUpdateTransaction>")),
            "");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\Settings.ini"), "[Map]\r\nZoom=1\r\n");
  EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(UploadCheckTest, DeviceHandlerDamagedTwiceFailsTheLoad) {
  // Here both attempts at the handler itself are spoiled, so the package's own files are never
  // uploaded.
  DamageWrites({1, 2});
  EXPECT_TRUE(DamagedTwice(RunPackage(testing::PackageXml(kFileItem))));
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "old a");
  EXPECT_TRUE(spy_->invokes.empty()) << "no handler function runs from a damaged library";

  DamageWrites({1});
  EXPECT_EQ(RunPackage(testing::PackageXml(kFileItem)), "");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "new a");
}

TEST_F(UploadCheckTest, FirmwareImageDamagedTwiceNeverReachesTheInstaller) {
  DamageWrites({2, 3});
  EXPECT_TRUE(DamagedTwice(RunPackage(testing::PackageXml(kImageItem))));
  EXPECT_FALSE(ImageInstalled());
  // The missing log file is not enough: the installer function must not even have been called.
  EXPECT_TRUE(spy_->Invokes("zelFWSysUpdate").empty());
  EXPECT_TRUE(TemporaryFiles().empty());

  DamageWrites({2});
  EXPECT_EQ(RunPackage(testing::PackageXml(kImageItem)), "");
  EXPECT_TRUE(ImageInstalled());
}

TEST_F(UploadCheckTest, UploadsDamagedByTheLinkAreAllCaught) {
  // the link that damages every upload to the object store: the handler's
  // copy already fails, and nothing of the package reaches the unit
  Unlink();
  sim::SimUnitConfig config = sim::ReadSimUnitConfig(unit_dir());
  // Unlike corrupt_writes this names no single files, so a second attempt arrives damaged too and
  // no retry can succeed.
  config.corrupt_upload = true;
  sim::WriteSimUnitConfig(unit_dir(), config);
  Link();
  // All three kinds of item are in the package, but the error comes from the handler, before any
  // of them has its turn.
  EXPECT_TRUE(DamagedTwice(RunPackage(testing::PackageXml(kFileItem + kIniItem + kImageItem))));
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "old a");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\Settings.ini"), "[Map]\r\nZoom=1\r\n");
  EXPECT_FALSE(ImageInstalled());
}

}  // namespace
}  // namespace zelfw
