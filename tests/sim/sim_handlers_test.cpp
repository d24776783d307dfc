// The handler library on the simulated unit: dispatch by name, reboot and
// the firmware update with its image record and CRC check.
#include <fmt/format.h>

#include "platform/formats/crc64/crc64.h"
#include "sim/sim_errors.h"
#include "sim/sim_state.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw::sim::testing {
namespace {

using zelfw::testing::ReadFileBytes;
using zelfw::testing::SimUnitTest;

// Calls handler functions by name on a simulated unit that SetUp opens for each test. The library
// file has to be uploaded before a function can be found, and an update also needs a record giving
// the image's kind, CRC and path. Call reduces an invocation to one error number for the tests to
// compare. What a call did is then read from the unit's directory on the host, in its firmware
// folder and its saved state.
constexpr const char* kLibrary = "\\FW00A1.tmp";

// The kind is at byte 0, the CRC at bytes 4 to 11 with the low word first, and the path from byte
// 12 as little-endian UTF-16. The remaining 512 bytes hold 256 units, so a path may have at most
// 255 besides its terminator; a longer one would write past the vector.
std::vector<uint8_t> ImageRecord(uint32_t kind, uint64_t crc, const std::u16string& path) {
  std::vector<uint8_t> record(524, 0xCD);  // the fill carries no meaning
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) record[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, kind);
  put(4, static_cast<uint32_t>(crc));
  put(8, static_cast<uint32_t>(crc >> 32));
  // Runs one step past the last character to write the zero unit, since the fill would otherwise
  // follow the path directly. For the 11 characters of \FWB2C3.tmp the terminator lands at bytes
  // 34 and 35.
  for (size_t i = 0; i <= path.size(); ++i) {
    char16_t unit = i < path.size() ? path[i] : 0;
    record[12 + 2 * i] = static_cast<uint8_t>(unit);
    record[13 + 2 * i] = static_cast<uint8_t>(unit >> 8);
  }
  return record;
}

class SimHandlersTest : public SimUnitTest {
 protected:
  void SetUp() override {
    SimUnitTest::SetUp();
    OpenUnit();
  }

  // The Win32 error of the call, 0 on success.
  uint32_t Call(const std::string& function, const std::vector<uint8_t>& in = {}, const char* library = kLibrary) {
    uint32_t out_size = 0;
    uint8_t* out = nullptr;
    int result = api().Invoke(library, function, static_cast<uint32_t>(in.size()), in.empty() ? nullptr : in.data(),
                              &out_size, &out);
    return result == 0 ? 0 : api().GetLastError();
  }

  // Returns the bytes as sent, not as stored, so a CRC taken from the result describes the
  // intended image even when the unit alters the upload.
  std::string UploadImage(const std::string& bytes) {
    EXPECT_EQ(Put("\\FWB2C3.tmp", bytes), 0u);
    return bytes;
  }
};

TEST_F(SimHandlersTest, FunctionsAreFoundOnlyInAnExistingLibrary) {
  EXPECT_EQ(Call("zelFWSysReboot"), kErrorModNotFound);
  ASSERT_EQ(Put(kLibrary, "MZ handler"), 0u);
  EXPECT_EQ(Call("zelFWSysReboot", {}, "\\HDD"), kErrorModNotFound) << "a folder is no library";
  EXPECT_EQ(Call("zelFWSysNoSuchThing"), kErrorProcNotFound);
  EXPECT_EQ(Call("zelfwsysreboot"), kErrorProcNotFound) << "function names keep their case";
  EXPECT_EQ(Call("zelFWSysReboot"), 0u);
  EXPECT_EQ(Call("zelFWSysReboot"), 0u);
  // The refused calls above did not add to the count.
  EXPECT_EQ(ReadSimUnitState(unit_dir()).reboots, 2u);
}

TEST_F(SimHandlersTest, UpdateInstallsAnImageWhoseCrcMatches) {
  ASSERT_EQ(Put(kLibrary, "MZ"), 0u);
  std::string image(200000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 / 7);
  UploadImage(image);

  // Kind 2 ends up in OS.img. The record spells the name in another case than the upload: the
  // lookup ignores that, and the log keeps the record's spelling.
  EXPECT_EQ(Call("zelFWSysUpdate", ImageRecord(2, Crc64We(image.data(), image.size()), u"\\fwb2c3.TMP")), 0u);
  EXPECT_EQ(ReadFileBytes(unit_dir() / "firmware" / "OS.img"), image);
  EXPECT_EQ(ReadFileBytes(unit_dir() / "firmware" / "install.log"),
            fmt::format("OS 200000 bytes crc {:016x} from \\fwb2c3.TMP\n", Crc64We(image.data(), image.size())));
  EXPECT_TRUE(Get("\\FWB2C3.tmp")) << "the program deletes the upload, not the unit";

  // an empty image has the CRC 0
  UploadImage("");
  EXPECT_EQ(Call("zelFWSysUpdate", ImageRecord(1, 0, u"\\FWB2C3.tmp")), 0u);
  EXPECT_EQ(ReadFileBytes(unit_dir() / "firmware" / "BL.img"), "");
}

TEST_F(SimHandlersTest, UpdateRefusesABadRecordOrImage) {
  ASSERT_EQ(Put(kLibrary, "MZ"), 0u);
  const std::string image = UploadImage("firmware bytes");
  const uint64_t crc = Crc64We(image.data(), image.size());
  std::vector<uint8_t> unterminated = ImageRecord(2, crc, u"\\FWB2C3.tmp");
  // Kind and CRC stay valid, which leaves the missing zero unit as the reason for the refusal.
  std::fill(unterminated.begin() + 12, unterminated.end(), 'A');
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    uint32_t error;
  } cases[] = {
      {"CRC mismatch", ImageRecord(2, crc ^ 1, u"\\FWB2C3.tmp"), kErrorCrc},
      {"unknown kind", ImageRecord(9, crc, u"\\FWB2C3.tmp"), kErrorInvalidParameter},
      {"missing upload", ImageRecord(2, crc, u"\\FW0000.tmp"), kErrorFileNotFound},
      {"short record", std::vector<uint8_t>(100), kErrorInvalidParameter},
      {"unterminated path", unterminated, kErrorInvalidParameter},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("zelFWSysUpdate", c.record), c.error) << c.what;
  EXPECT_FALSE(std::filesystem::exists(unit_dir() / "firmware" / "OS.img"));
}

TEST_F(SimHandlersTest, ACorruptedUploadFailsTheCrcCheck) {
  // SetUp has already opened a unit with default settings, so its directory goes before one with
  // other settings is opened.
  std::filesystem::remove_all(unit_dir());
  OpenUnit([](SimUnitConfig& c) { c.corrupt_upload = true; });
  ASSERT_EQ(Put(kLibrary, "MZ"), 0u);
  const std::string image = UploadImage("firmware bytes");
  EXPECT_EQ(Call("zelFWSysUpdate", ImageRecord(3, Crc64We(image.data(), image.size()), u"\\FWB2C3.tmp")), kErrorCrc);
  EXPECT_FALSE(std::filesystem::exists(unit_dir() / "firmware" / "SL.img"));
  // uploads to the storage volume arrive intact
  ASSERT_EQ(Put("\\HDD\\map.img", image), 0u);
  EXPECT_EQ(Get("\\HDD\\map.img"), image);
}

TEST_F(SimHandlersTest, TheAnswerStaysValidUntilTheNextCall) {
  ASSERT_EQ(Put(kLibrary, "MZ"), 0u);
  uint32_t size = 0;
  uint8_t* out = nullptr;
  ASSERT_EQ(api().Invoke(kLibrary, "zelFWSysNandUmount", 0, nullptr, &size, &out), 0);
  ASSERT_EQ(size, 8u);
  // The block count is little-endian: 300 is 0x012C, so the bytes are 0x2C and 0x01, and 44 + 256
  // gives 300.
  EXPECT_EQ(out[0] | out[1] << 8, 300);
  EXPECT_EQ(out[4], 64);
  ASSERT_NE(api().Invoke(kLibrary, "zelFWSysNope", 0, nullptr, &size, &out), 0);
  // A failed call also resets both outputs, so the pointer to the earlier answer is not left
  // behind.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace zelfw::sim::testing
