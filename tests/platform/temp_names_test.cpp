/*
 * Pins down how temporary files are named and created: a prefix, a 16-bit number in hex and an
 * extension, with the number raised until a free name is found. Most tests pass a start number to
 * get predictable names; one leaves it out and drives a fake clock instead. Each test that creates
 * files works in its own temporary directory.
 */
#include "platform/io/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/clock.h"
#include "tests/support/testing.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

TEST(TempNamesTest, NameIsPrefixFourUpperHexDigitsAndTmp) {
  // Short numbers are padded with zeros: 0x1A becomes 001A.
  EXPECT_EQ(TempFileName("FW", 0x1A), "FW001A.tmp");
  EXPECT_EQ(TempFileName("FW", 0xBEEF), "FWBEEF.tmp");
  EXPECT_EQ(TempFileName("FW", 1), "FW0001.tmp");
  // Only three characters of a prefix count.
  EXPECT_EQ(TempFileName("ABCDE", 0xFFFF), "ABCFFFF.tmp");
}

TEST(TempNamesTest, CreatesAnEmptyPrivateFile) {
  testing::TemporaryDirectory dir;
  std::error_code ec;
  fs::path path = CreateTempFile(dir.path(), kTempPrefix, ec, 0x1234);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(path, dir / "FW1234.tmp");
  EXPECT_EQ(fs::file_size(path), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits; only the owner may read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TempNamesTest, CollisionTakesTheNextNumberAndLeavesTheOtherFileAlone) {
  testing::TemporaryDirectory dir;
  testing::WriteFileBytes(dir / "FW1234.tmp", "taken");
  testing::WriteFileBytes(dir / "FW1235.tmp", "taken too");
  std::error_code ec;
  // 1234 and 1235 are taken, so the third try, 1236, succeeds.
  EXPECT_EQ(CreateTempFile(dir.path(), "FW", ec, 0x1234), dir / "FW1236.tmp");
  EXPECT_EQ(testing::ReadFileBytes(dir / "FW1234.tmp"), "taken");
  // A second call never hands out a name already given.
  EXPECT_EQ(CreateTempFile(dir.path(), "FW", ec, 0x1234), dir / "FW1237.tmp");
}

TEST(TempNamesTest, NumbersWrapPastFFFFAndSkipZero) {
  testing::TemporaryDirectory dir;
  testing::WriteFileBytes(dir / "FWFFFF.tmp", "");
  std::error_code ec;
  // FFFF is taken, the next number wraps to 0, which is skipped, and 1 is used.
  EXPECT_EQ(CreateTempFile(dir.path(), "FW", ec, 0xFFFF), dir / "FW0001.tmp");
}

TEST(TempNamesTest, StartNumberComesFromTheTickCounter) {
  testing::TemporaryDirectory dir;
  FakeClock clock;
  ScopedClock scoped(clock);
  // Only the low 16 bits count: 0x2ABCD gives ABCD.
  clock.Advance(0x2ABCD);
  std::error_code ec;
  EXPECT_EQ(CreateTempFile(dir.path(), "FW", ec), dir / "FWABCD.tmp");
  // Adds 0x5433, which brings the counter to 0x30000.
  clock.Advance(0x10000 - 0xABCD);  // low 16 bits now 0, which is never used
  EXPECT_EQ(CreateTempFile(dir.path(), "FW", ec), dir / "FW0001.tmp");
}

TEST(TempNamesTest, MissingFolderReportsTheSystemError) {
  testing::TemporaryDirectory dir;
  std::error_code ec;
  EXPECT_TRUE(CreateTempFile(dir / "missing", "FW", ec).empty());
  EXPECT_EQ(ec.value(), ENOENT);
}

TEST(TempNamesTest, PcTempFilesGoToTmpdir) {
  testing::TemporaryDirectory dir;
  const char* old = std::getenv("TMPDIR");
  // Copied because the setenv below may invalidate old; old itself is later only compared with
  // null.
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  EXPECT_EQ(TempDirectory(), dir.path());
  std::error_code ec;
  fs::path path = CreatePcTempFile(ec);
  EXPECT_EQ(path.parent_path(), dir.path());
  EXPECT_EQ(path.filename().string().substr(0, 2), "FW");
  EXPECT_TRUE(fs::exists(path));
  ::setenv("TMPDIR", "", 1);
  // An empty TMPDIR counts as unset.
  EXPECT_EQ(TempDirectory(), "/tmp");
  if (old != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace zelfw
