// CopyFileToPC against a simulated unit.
#include <filesystem>

#include "device/remote_files.h"
#include "platform/base/error.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw {
namespace {

class CopyToPcTest : public testing::SimUnitTest {
 protected:
  void SetUp() override {
    SimUnitTest::SetUp();
    MakeLinkedUnit();
  }
  // Returns the text of the Error, or an empty string when the copy succeeds, so a comparison with
  // an expected text also fails if nothing was thrown.
  std::string CopyError(const std::string& source, const std::string& target) {
    try {
      CopyFileToPC(*rapi_, source, target);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(CopyToPcTest, CopiesEveryBlockWithoutProgress) {
  // Two full blocks and a 7-byte tail, so the copy has to handle a short last read. The X on the
  // first byte of the second block makes that block differ from the first, which exposes a block
  // written twice or out of place.
  std::string bytes(2 * kCopyBufferSize + 7, 'q');
  bytes[kCopyBufferSize] = 'X';
  PutUnitFile("\\HDD\\APP\\Map.dat", bytes);
  CopyFileToPC(*rapi_, "\\HDD\\APP\\Map.dat", PcPath("map.dat"));
  EXPECT_EQ(testing::ReadFileBytes(PcPath("map.dat")), bytes);
  EXPECT_TRUE(sink_.Positions(ProgressBar::Phase).empty());
  EXPECT_TRUE(sink_.DetailTexts().empty());
}

TEST_F(CopyToPcTest, MissingUnitFileGivesEmptyCopyAndCreatesNothingOnTheUnit) {
  // The old content proves that the PC file is emptied even though the unit has no source file to
  // read.
  testing::WriteFileBytes(PcPath("old.ini"), "stale");
  CopyFileToPC(*rapi_, "\\HDD\\APP\\Settings.ini", PcPath("old.ini"));
  EXPECT_EQ(testing::ReadFileBytes(PcPath("old.ini")), "");
  EXPECT_FALSE(UnitHas("\\HDD\\APP\\Settings.ini"));
}

TEST_F(CopyToPcTest, FailuresCarryTheirTexts) {
  PutUnitFile("\\HDD\\f.bin", std::string(3 * kCopyBufferSize, 'a'));
  std::filesystem::create_directories(HostPath("\\HDD\\dir"));

  EXPECT_EQ(CopyError("\\HDD\\f.bin", PcPath("no/such/folder/f.bin")), "Couldn't copy file to PC");
  // a unit file that exists but cannot be opened: no PC file is left
  EXPECT_EQ(CopyError("\\HDD\\dir", PcPath("dir.bin")), "Couldn't copy file to PC");
  EXPECT_FALSE(std::filesystem::exists(PcPath("dir.bin")));
}

// A full PC disk: the engine's text, then the file and the system's message.
TEST_F(CopyToPcTest, AFullPcDiskNamesTheFileAndWhy) {
  PutUnitFile("\\HDD\\f.bin", std::string(3 * kCopyBufferSize, 'a'));
  // The device /dev/full opens normally and refuses the write, so this reaches the write failure
  // and not the failure to open the target.
  EXPECT_EQ(CopyError("\\HDD\\f.bin", "/dev/full"),
            "Fail when write to file: 0x70\nCouldn't write /dev/full on this computer: No space left on device");
}

TEST_F(CopyToPcTest, FailedUnitReadFailsTheCopy) {
  PutUnitFile("\\HDD\\f.bin", std::string(3 * kCopyBufferSize, 'a'));
  // The first block has already been copied when the fault strikes, so the error comes from the
  // middle of the loop.
  Relink({{sim::SimOp::ReadFile, 2, 31}});  // the second block cannot be read
  EXPECT_EQ(CopyError("\\HDD\\f.bin", PcPath("f.bin")), "Couldn't copy file to PC");
}

}  // namespace
}  // namespace zelfw
