// A PC file read as a payload is a regular file: a FIFO is not waited on, and
// a device (a link to /dev/zero) is not taken for a file of 0 bytes that then
// sends without end.
#include "device/pc_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "device/api/remote_api.h"
#include "tests/support/testing.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

TEST(PcFileTest, OnlyARegularFileIsOpenedForReading) {
  testing::TemporaryDirectory dir;
  testing::WriteFileBytes(dir / "plain.bin", "abc");
  fs::create_symlink(dir / "plain.bin", dir / "link.bin");
  ASSERT_EQ(::mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.bin");
  fs::create_directory(dir / "folder");

  for (const char* name : {"plain.bin", "link.bin"}) {
    uint32_t error = 0;
    PcFile file = PcFile::OpenForRead((dir / name).string(), &error);
    ASSERT_TRUE(file) << name;
    EXPECT_EQ(file.Size(), 3u);
  }
  for (const char* name : {"fifo.bin", "zero.bin", "folder"}) {
    uint32_t error = 0;
    EXPECT_FALSE(PcFile::OpenForRead((dir / name).string(), &error)) << name;
    EXPECT_EQ(error, kErrorAccessDenied) << name;
  }
  uint32_t error = 0;
  EXPECT_FALSE(PcFile::OpenForRead((dir / "missing.bin").string(), &error));
  EXPECT_EQ(error, kErrorFileNotFound);
}

}  // namespace
}  // namespace zelfw
