// Firmware image items: the image record, the checksum of the PC file, and
// whole installs on a simulated unit whose update function checks both.
#include <unistd.h>

#include <filesystem>
#include <set>

#include "device/unit_copy_check.h"
#include "package/image_record.h"
#include "package/os_update.h"
#include "platform/formats/crc64/crc64.h"
#include "sim/sim_config.h"
#include "tests/package/package_fixture.h"

namespace zelfw {
namespace {

// Puts four bytes together lowest first, whatever the byte order of the host. Bytes EF CD AB 89
// give 0x89ABCDEF. The caller must keep at + 3 inside the record.
uint32_t Le32(const ImageRecord& r, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{r[at + i]} << (8 * i);
  return value;
}

// The layout under test is the kind in bytes 0 to 3, the checksum in 4 to 11 and 512 bytes of path
// from 12, 524 in all. The checksum is read as two halves, the low one first.
TEST(ImageRecordTest, LittleEndianKindChecksumAndZeroFilledUtf16Path) {
  // The last two bytes of the path are one UTF-8 character that becomes the single unit 0x00E4.
  // The path is therefore 12 units, fills bytes 12 to 35, and everything from 36 on must be zero.
  const ImageRecord r = BuildImageRecord(2, 0x0123456789ABCDEFull, "\\FW1A2B.tmp\xC3\xA4");
  ASSERT_EQ(r.size(), 524u);
  EXPECT_EQ(Le32(r, 0), 2u);
  EXPECT_EQ(Le32(r, 4), 0x89ABCDEFu);
  EXPECT_EQ(Le32(r, 8), 0x01234567u);
  const std::u16string path = u"\\FW1A2B.tmp\u00E4";
  for (size_t i = 0; i < path.size(); ++i) {
    EXPECT_EQ(r[12 + 2 * i], path[i] & 0xFF) << i;
    EXPECT_EQ(r[13 + 2 * i], path[i] >> 8) << i;
  }
  for (size_t at = 12 + 2 * path.size(); at < r.size(); ++at) EXPECT_EQ(r[at], 0) << at;
}

TEST(ImageRecordTest, PathMustFitWithItsTerminatorNeverCut) {
  // 255 UTF-16 units and the terminator fill the 512 bytes exactly
  const std::string fits = "\\" + std::string(254, 'a');
  const ImageRecord r = BuildImageRecord(1, 0, fits);
  // Unit 254, the last of the 255, sits at 12 + 2 * 254 = 520. The terminator then takes 522 and
  // 523, the final two bytes of the record.
  EXPECT_EQ(r[520], 'a');
  EXPECT_EQ(r[521], 0);
  EXPECT_EQ(r[522], 0);
  EXPECT_EQ(r[523], 0);

  // One more character makes 256 units, which would fill the field and leave no room for the
  // terminator. The error must name the whole path, not a shortened one.
  const std::string too_long = fits + "b";
  try {
    BuildImageRecord(1, 0, too_long);
    FAIL() << "a path without room for its terminator was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Image path too long for the update record (" + too_long + ")");
  }
  // a character outside the BMP takes two units
  const std::string emoji = "\xF0\x9F\x98\x80";
  // 1 + 252 + 2 makes 255 units and fits, while 1 + 253 + 2 makes 256 and does not. Counting
  // characters instead of UTF-16 units would let the second one through.
  EXPECT_NO_THROW(BuildImageRecord(1, 0, "\\" + std::string(252, 'a') + emoji));
  EXPECT_THROW(BuildImageRecord(1, 0, "\\" + std::string(253, 'a') + emoji), Error);
}

// Unlike the name passed to CreateChild, the element name must match in case here. A name without
// a code gives nullopt rather than a default kind.
TEST(ImageKindTest, ExactElementNamesOnly) {
  EXPECT_EQ(ImageKindCode("zelFWBLUpdate"), 1u);
  EXPECT_EQ(ImageKindCode("zelFWOSUpdate"), 2u);
  EXPECT_EQ(ImageKindCode("zelFWSLUpdate"), 3u);
  EXPECT_EQ(ImageKindCode("zelFWGPSUpdate"), 4u);
  EXPECT_EQ(ImageKindCode("zelfwosupdate"), std::nullopt);
  EXPECT_EQ(ImageKindCode("zelFWUpdateFile"), std::nullopt);
}

TEST(ImageChecksumTest, StreamsTheFileInBlocks) {
  testing::TemporaryDirectory dir;
  testing::WriteFileBytes(dir / "check", "123456789");
  // This is the published check value of CRC-64/WE for the digits 1 to 9. It ties the file
  // checksum to a fixed number, whereas the block test below only compares it with Crc64We.
  EXPECT_EQ(ImageFileChecksum((dir / "check").string()), 0x62EC59E3F1A4F00Aull);
  testing::WriteFileBytes(dir / "empty", "");
  EXPECT_EQ(ImageFileChecksum((dir / "empty").string()), 0u);

  // more than two blocks, the last one partial
  std::string bytes(2 * kImageCrcBlockSize + 7, '\0');
  // i * 131 alone repeats every 256 bytes, so blocks could come out identical and a repeated or
  // swapped block might go unnoticed. Adding i >> 9 shifts the pattern every 512 bytes.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
  testing::WriteFileBytes(dir / "image", bytes);
  EXPECT_EQ(ImageFileChecksum((dir / "image").string()), Crc64We(bytes.data(), bytes.size()));
}

TEST(ImageChecksumTest, OpenAndReadFailuresHaveTheirTexts) {
  testing::TemporaryDirectory dir;
  // Returns an empty string when nothing is thrown, so a call that wrongly succeeds fails the
  // comparison with the expected text.
  auto text_of = [](const std::string& path) {
    try {
      ImageFileChecksum(path);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(text_of((dir / "missing").string()), "Couldn't open file for calculate CRC");
  // A directory has to be reported as a failure to open, not as a failure to read.
  EXPECT_EQ(text_of(dir.path().string()), "Couldn't open file for calculate CRC");
  // opens, but reading at offset 0 of the process's own memory fails
  EXPECT_EQ(text_of("/proc/self/mem"), "Couldn't read file for calculate CRC");
}

class OsUpdateTest : public testing::PackageTest {
 protected:
  // Builds a package with one image element. The file is looked up in "payload", so tests must put
  // their image there under the same name.
  std::string ImagePackage(const std::string& element, const std::string& file = "image.img") {
    return testing::PackageXml("<" + element + " file=\"" + file + "\" source-path=\"payload\"/>");
  }
  // A log that does not exist yet reads as empty, so comparing with "" means that the unit has
  // installed nothing.
  std::string InstallLog() const {
    const auto path = unit_dir() / "firmware" / "install.log";
    return std::filesystem::exists(path) ? testing::ReadFileBytes(path) : "";
  }
  // Finds the image's path on the unit from the recorded calls: the first file created in the root
  // with a name starting "FW" that is not the device handler's own. The 12 cut off is the length
  // of "CreateFileW " with its space. It returns an empty string if there was no upload, and calls
  // left from an earlier run would be found first, so tests clear them.
  std::string UploadPath() const {
    for (const std::string& call : spy_->calls)
      if (call.rfind("CreateFileW \\FW", 0) == 0 &&
          (!rapi_->HandlerPath() || call != "CreateFileW " + *rapi_->HandlerPath()))
        return call.substr(12);
    return "";
  }
};

// Runs one package for each image kind against the same unit. The log line is written on the
// unit's side, so it shows that kind, size, checksum and path all arrived as the PC computed them.
TEST_F(OsUpdateTest, EachElementSendsItsKindAndTheUploadIsGoneAfterCommit) {
  struct Case {
    const char* element;
    const char* installed_as;
  } cases[] = {{"zelFWBLUpdate", "BL"}, {"zelFWOSUpdate", "OS"}, {"zelFWSLUpdate", "SL"},
               {"zelFWGPSUpdate", "GPS"}};
  const std::string image = "firmware image bytes \x01\x02\xFF";
  PutPcFile("payload/image.img", image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    // Without this, UploadPath would return the upload of the previous round, and the status texts
    // of earlier rounds would satisfy the search below.
    spy_->calls.clear();
    sink_.Clear();
    ASSERT_EQ(RunPackage(ImagePackage(c.element)), "");
    const std::string upload = UploadPath();
    ASSERT_FALSE(upload.empty());
    // The checksum is padded to 16 hex digits to match the log. The log can hold lines from
    // earlier rounds, so the test searches for this round's line instead of comparing the whole
    // text.
    EXPECT_NE(InstallLog().find(fmt::format("{} {} bytes crc {:016x} from {}\n", c.installed_as,
                                            image.size(), Crc64We(image.data(), image.size()),
                                            upload)),
              std::string::npos)
        << InstallLog();
    EXPECT_EQ(testing::ReadFileBytes(unit_dir() / "firmware" / (std::string(c.installed_as) + ".img")),
              image);
    // The upload is only a temporary copy. After a successful run nothing may be left over in the
    // unit's root, although the installed image stays.
    EXPECT_TRUE(StrayRootFiles().empty());
    const auto status = sink_.StatusTexts();
    EXPECT_NE(std::find(status.begin(), status.end(), Text(text_id::kInstallingFirmware)), status.end());
    EXPECT_EQ(status.back(), Text(text_id::kReady));
  }
}

// An empty file is not skipped: the unit is still called, with size 0 and a checksum of 0, logged
// as sixteen zeros.
TEST_F(OsUpdateTest, EmptyImageIsStillSentWithChecksumZero) {
  PutPcFile("payload/empty.img", "");
  ASSERT_EQ(RunPackage(ImagePackage("zelFWOSUpdate", "empty.img")), "");
  EXPECT_NE(InstallLog().find("OS 0 bytes crc 0000000000000000 from \\FW"), std::string::npos)
      << InstallLog();
  EXPECT_TRUE(StrayRootFiles().empty());
}

TEST_F(OsUpdateTest, ImageLargerThanTheObjectStoreFailsValidationBeforeAnyCopy) {
  PutPcFile("payload/big.img", "");
  const uint64_t object_store = FreeSpace("\\");
  // Extends the empty file to one byte more than the free space without writing any data, so the
  // test needs no real image of that size. The smallest size that cannot fit is the one that
  // checks the limit.
  ASSERT_EQ(::truncate(PcPath("payload/big.img").c_str(), static_cast<off_t>(object_store + 1)), 0);
  spy_->calls.clear();
  EXPECT_EQ(RunPackage(ImagePackage("zelFWOSUpdate", "big.img")),
            "There are no space required for this file.");
  EXPECT_TRUE(StrayRootFiles().empty());
  // No upload path among the calls shows that the run stopped in validation, before anything was
  // created on the unit. An empty root alone could also come from a roll-back.
  EXPECT_EQ(UploadPath(), "");
  EXPECT_EQ(InstallLog(), "");
}

TEST_F(OsUpdateTest, ValidationCountsTheImageButLeavesBothVolumesAlone) {
  PutPcFile("payload/image.img", std::string(1000, 'x'));
  zelCFWUpdate package;
  ASSERT_EQ(Load(package, ImagePackage("zelFWOSUpdate")), "");
  // The image needs exactly the 1000 bytes offered, which is enough. Only the total grows, from 7
  // to 1007. The two free-space figures come back unchanged, since an upload is gone again after
  // its item.
  uint64_t object_store = 1000, volume = 5, total = 7;
  package.Validate(object_store, volume, total);
  EXPECT_EQ(object_store, 1000u);
  EXPECT_EQ(volume, 5u);
  EXPECT_EQ(total, 1007u);
  // One byte less than the image needs must throw, so the limit lies exactly at the image's size.
  object_store = 999;
  EXPECT_THROW(package.Validate(object_store, volume, total), Error);
}

TEST_F(OsUpdateTest, CorruptedUploadIsRefusedWithCrcErrorAndRolledBack) {
  // the unit's own CRC check, behind the program's read-back of the upload
  ScopedUnitCopyCheckOff unchecked;
  Unlink();
  // Reads the present configuration and changes one flag, so the unit's other settings stay as
  // they were.
  sim::SimUnitConfig config = sim::ReadSimUnitConfig(unit_dir());
  config.corrupt_upload = true;
  sim::WriteSimUnitConfig(unit_dir(), config);
  Link();
  PutPcFile("payload/image.img", "an image the link will damage");

  // The number is the error the unit's update function returned. It has to reach the user in the
  // text, and nothing may be installed.
  EXPECT_EQ(RunPackage(ImagePackage("zelFWOSUpdate")), "Fail call remote function zelFWSysUpdate Error=17");
  EXPECT_EQ(InstallLog(), "");
  EXPECT_FALSE(std::filesystem::exists(unit_dir() / "firmware" / "OS.img"));
  // Shows that an upload did take place. Without this line, the empty root checked next could also
  // mean that no file was ever sent.
  EXPECT_FALSE(UploadPath().empty());
  EXPECT_TRUE(StrayRootFiles().empty()) << "the roll-back deletes the upload";
}

// An image item whose upload went to a path too long for the record.
class LongPathImage : public zelCFWOSUpdate {
 public:
  // Sets the inherited path directly in place of a real upload, so Commit and Rollback act on a
  // path the test chooses.
  void UseTemporaryPath(std::string path) { temp_path_ = std::move(path); }
};

TEST_F(OsUpdateTest, UploadPathTooLongForTheRecordFailsBeforeCallingTheUnit) {
  PutPcFile("payload/image.img", "image");
  ASSERT_EQ(RunPackage(testing::PackageXml("")), "");  // installs the device handler
  const XmlDocument doc = Parse(R"(<zelFWOSUpdate file="image.img" source-path="payload"/>)");
  Ref<LongPathImage> item(new LongPathImage());
  item->Load(doc.DocumentElement());
  const std::string long_path = "\\HDD\\" + std::string(251, 'p');  // 256 units
  // The file has to exist on the unit so that the roll-back below has something to delete.
  PutUnitFile(long_path, "image");
  item->UseTemporaryPath(long_path);
  // Drops the calls made while the handler was installed, so the loop below sees only what Commit
  // did.
  spy_->calls.clear();
  try {
    item->Commit();
    FAIL() << "the record was sent with a cut path";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Image path too long for the update record (" + long_path + ")");
  }
  for (const std::string& call : spy_->calls) EXPECT_EQ(call.find("Invoke"), std::string::npos) << call;
  // The item is driven by hand, not by a package, so the test must call the roll-back itself. It
  // has to work even though Commit failed before reaching the unit.
  item->Rollback();
  EXPECT_FALSE(UnitHas(long_path));
  EXPECT_EQ(InstallLog(), "");
}

}  // namespace
}  // namespace zelfw
