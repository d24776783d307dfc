// Clean-up after a move that succeeded, aside names near the path limit, and
// the failure a deletion passes on, on a simulated unit.
#include <filesystem>

#include "device/remote_files.h"
#include "device/unit_path.h"
#include "platform/base/error.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw {
namespace {

class UnitFileCleanupTest : public testing::SimUnitTest {
 protected:
  void SetUp() override {
    SimUnitTest::SetUp();
    MakeLinkedUnit();
  }
  std::string ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
  size_t CountLogPrefix(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& e : sink_.LogEntries()) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  size_t FilesIn(const std::string& folder) const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(HostPath(folder))) n += e.is_regular_file();
    return n;
  }
};

TEST_F(UnitFileCleanupTest, AsideThatCannotBeDeletedIsAnsweredNotThrown) {
  PutUnitFile("\\FW0001.tmp", "new");
  PutUnitFile("\\HDD\\APP\\a.bin", "old");
  // refused twice: the clean-up tries once more before it gives up
  Relink({{sim::SimOp::DeleteFile, 1, 5}, {sim::SimOp::DeleteFile, 2, 5}});
  std::string left;
  EXPECT_NO_THROW(left = MoveUnitFile(*rapi_, "\\FW0001.tmp", "\\HDD\\APP\\a.bin"));
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "new");
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(UnitBytes(left), "old") << "the old version stays for recovery";
  EXPECT_EQ(CountLogPrefix("Couldn't clean up " + left + ", left for recovery: "), 1u);
}

TEST_F(UnitFileCleanupTest, ShortTargetInADeepFolderIsReplacedAtThePathLimit) {
  // the target's path is 259 units, the most the unit takes; a temporary
  // name beside it would pass the limit
  std::string folder = "\\HDD";
  for (int i = 0; i < 6; ++i) folder += "\\" + std::string(40, 'd');
  const std::string target = JoinUnitPath(folder, std::string(259 - folder.size() - 1, 'f'));
  ASSERT_EQ(UnitPathLength(target), 259u);
  ASSERT_NO_THROW(CheckUnitPathLength(target));
  PutUnitFile(target, "old");
  PutUnitFile("\\FW0001.tmp", "new");
  EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(MoveUnitFile(*rapi_, "\\FW0001.tmp", target), ""); }), "");
  EXPECT_EQ(UnitBytes(target), "new");
  EXPECT_EQ(FilesIn(folder), 1u);
  EXPECT_TRUE(RootFiles().empty());
}

TEST_F(UnitFileCleanupTest, DeletionAfterALostLinkTellsTheLinkNotTheDeletion) {
  PutUnitFile("\\HDD\\a.bin", "a");
  // the deletion, then the clean-up and its one retry
  Relink({{sim::SimOp::CreateFile, 1, kErrorNotConnected},
          {sim::SimOp::CreateFile, 2, kErrorNotConnected},
          {sim::SimOp::CreateFile, 3, kErrorNotConnected}});
  EXPECT_EQ(ErrorOf([&] { DeleteUnitFile(*rapi_, "\\HDD\\a.bin"); }), "Unit not connected\n");
  EXPECT_EQ(ErrorOf([&] { EXPECT_FALSE(CleanUpUnitFile(*rapi_, "\\HDD\\a.bin")); }), "");
  EXPECT_EQ(CountLogPrefix("Couldn't clean up \\HDD\\a.bin, left for recovery: Unit not connected"), 1u);
  // a probe that fails for another reason is still a failed deletion
  Relink({{sim::SimOp::CreateFile, 1, 32}});
  EXPECT_EQ(ErrorOf([&] { DeleteUnitFile(*rapi_, "\\HDD\\a.bin"); }), "Couldn't delete file");
  EXPECT_TRUE(UnitHas("\\HDD\\a.bin"));
}

TEST_F(UnitFileCleanupTest, FailedCloseStillReleasesTheFile) {
  PutPcFile("a.bin", "new");
  Relink({{sim::SimOp::CloseHandle, 1, 31}});
  EXPECT_EQ(ErrorOf([&] { CopyFileToUnit(*rapi_, PcPath("a.bin"), "\\FW0001.tmp"); }),
            "Fail when write to file: 0x1f");
  // the file is not held open: it can be moved and deleted at once
  EXPECT_EQ(rapi_->Api().MoveFileW("\\FW0001.tmp", "\\FW0002.tmp"), 1);
  EXPECT_NO_THROW(DeleteUnitFile(*rapi_, "\\FW0002.tmp"));
  EXPECT_TRUE(RootFiles().empty());
}

}  // namespace
}  // namespace zelfw
