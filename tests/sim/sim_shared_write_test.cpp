// Free space on a full volume when several handles write one file: a write
// needs room only for the bytes that make the file longer, whichever handle
// made it long.
#include "sim/sim_errors.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw::sim::testing {
namespace {

using zelfw::testing::SimUnitTest;

constexpr uint32_t kShareReadWrite = kFileShareRead | 2;

class SimSharedWriteTest : public SimUnitTest {
 protected:
  void SetUp() override {
    SimUnitTest::SetUp();
    OpenUnit([](SimUnitConfig& c) { c.root_size = 4096; });
  }
  Handle Open(uint32_t creation, uint32_t share = kShareReadWrite) {
    return api().CreateFileW("\\up.tmp", kGenericWrite, share, creation, 0);
  }
  std::string block_ = std::string(4096, 'a');
  uint32_t done_ = 0;
};

TEST_F(SimSharedWriteTest, AHandleSeesTheLengthAnotherHandleWrote) {
  Handle first = Open(kCreateAlways);
  Handle second = Open(kOpenExisting);
  ASSERT_NE(first, kInvalidHandle);
  ASSERT_NE(second, kInvalidHandle);
  // the volume is full now; the second handle rewrites bytes that are there
  ASSERT_NE(api().WriteFile(first, block_.data(), 4096, &done_), 0);
  EXPECT_NE(api().WriteFile(second, block_.data(), 4096, &done_), 0) << api().GetLastError();
  EXPECT_EQ(api().WriteFile(second, block_.data(), 1, &done_), 0);
  EXPECT_EQ(api().GetLastError(), kErrorDiskFull);
  api().CloseHandle(second);
  api().CloseHandle(first);

  // a file opened again knows its length: rewriting it needs no room either
  Handle again = Open(kOpenExisting, kFileShareRead);
  EXPECT_NE(api().WriteFile(again, block_.data(), 4096, &done_), 0) << api().GetLastError();
  api().CloseHandle(again);
}

TEST_F(SimSharedWriteTest, EveryHandleSeesATruncation) {
  Handle first = Open(kCreateAlways);
  ASSERT_NE(api().WriteFile(first, block_.data(), 4096, &done_), 0);
  Handle second = Open(kCreateAlways);
  ASSERT_NE(second, kInvalidHandle);
  // one byte past the first handle's position makes the empty file 4097 long
  EXPECT_EQ(api().WriteFile(first, block_.data(), 1, &done_), 0);
  EXPECT_EQ(api().GetLastError(), kErrorDiskFull);
  EXPECT_NE(api().WriteFile(second, block_.data(), 4096, &done_), 0) << api().GetLastError();
  api().CloseHandle(second);
  api().CloseHandle(first);
  EXPECT_EQ(std::filesystem::file_size(unit_fs() / "up.tmp"), 4096u);
}

}  // namespace
}  // namespace zelfw::sim::testing
