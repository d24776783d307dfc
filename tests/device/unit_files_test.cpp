// Deleting, moving, attributes, directories and temporary names on a
// simulated unit.
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "device/remote_files.h"
#include "device/unit_path.h"
#include "platform/base/error.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw {
namespace {

// Runs f and returns the text of the Error it throws, or "" if it returns normally. Exceptions of
// other types pass through and fail the test.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

class UnitFilesTest : public testing::SimUnitTest {
 protected:
  void SetUp() override {
    SimUnitTest::SetUp();
    MakeLinkedUnit();
  }
  uint32_t Attributes(const std::string& path) { return rapi_->Api().GetFileAttributesW(path); }
  void MakeReadOnly(const std::string& path) {
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(rapi_->Api().SetFileAttributesW(path, kFileAttributeReadOnly));
  }
  std::vector<std::string> FilesIn(const std::string& folder) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(HostPath(folder)))
      out.push_back(e.path().filename().string());
    // A directory iterator has no set order, so the names are sorted before tests compare them
    // with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(UnitFilesTest, DeleteRemovesReadOnlyFilesAndIgnoresMissingOnes) {
  PutUnitFile("\\HDD\\ro.bin", "x");
  MakeReadOnly("\\HDD\\ro.bin");
  DeleteUnitFile(*rapi_, "\\HDD\\ro.bin");
  EXPECT_FALSE(UnitHas("\\HDD\\ro.bin"));
  // The path is shown as the detail text during the deletion and cleared afterwards; a missing
  // file, below, shows nothing at all.
  EXPECT_EQ(sink_.DetailTexts(), (std::vector<std::string>{"\\HDD\\ro.bin", ""}));

  sink_.Clear();
  EXPECT_NO_THROW(DeleteUnitFile(*rapi_, "\\HDD\\none.bin"));
  EXPECT_TRUE(sink_.DetailTexts().empty());
}

TEST_F(UnitFilesTest, FailedAttributeWriteNamesPathAndDecimalCode) {
  PutUnitFile("\\HDD\\f.bin", "x");
  // The first attribute write after the reopening fails with 31, and this message gives the code
  // in decimal, where others use hex.
  Relink({{sim::SimOp::SetFileAttributes, 1, 31}});
  EXPECT_EQ(ErrorOf([&] { ClearReadOnly(*rapi_, "\\HDD\\f.bin"); }),
            "Couldn't clear ReadOnly attribute (\\HDD\\f.bin) 31");
  EXPECT_NO_THROW(ClearReadOnly(*rapi_, "\\HDD\\none.bin"));
}

TEST_F(UnitFilesTest, MoveReplacesTheTargetAndLeavesNothingBehind) {
  PutUnitFile("\\FW0001.tmp", "new");
  PutUnitFile("\\HDD\\APP\\a.bin", "old");
  MakeReadOnly("\\HDD\\APP\\a.bin");
  MoveUnitFile(*rapi_, "\\FW0001.tmp", "\\HDD\\APP\\a.bin");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "new");
  EXPECT_FALSE(UnitHas("\\FW0001.tmp"));
  // Unit.xml is in the folder from the start. A further name here would be the old target, set
  // aside for the move and not deleted.
  EXPECT_EQ(FilesIn("\\HDD\\APP"), (std::vector<std::string>{"Unit.xml", "a.bin"}));
}

TEST_F(UnitFilesTest, MoveCreatesMissingTargetFolders) {
  PutUnitFile("\\FW0001.tmp", "new");
  MoveUnitFile(*rapi_, "\\FW0001.tmp", "\\HDD\\x\\y\\a.bin");
  EXPECT_EQ(UnitBytes("\\HDD\\x\\y\\a.bin"), "new");
}

TEST_F(UnitFilesTest, FailedMovePutsTheOldTargetBack) {
  PutUnitFile("\\FW0001.tmp", "new");
  PutUnitFile("\\HDD\\APP\\a.bin", "old");
  MakeReadOnly("\\HDD\\APP\\a.bin");
  // Call 2 is the move of the new file into place. It fails with 32, and a further move then has
  // to bring the old target back under its name.
  Relink({{sim::SimOp::MoveFile, 2, 32}});  // the first move sets the target aside
  EXPECT_EQ(ErrorOf([&] { MoveUnitFile(*rapi_, "\\FW0001.tmp", "\\HDD\\APP\\a.bin"); }),
            "Couldn't move file from object store: 32 \n\\FW0001.tmp\n\\HDD\\APP\\a.bin\n");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "old");
  // The old target must return with its read-only flag as well as its bytes.
  EXPECT_EQ(Attributes("\\HDD\\APP\\a.bin") & kFileAttributeReadOnly, kFileAttributeReadOnly);
  EXPECT_EQ(UnitBytes("\\FW0001.tmp"), "new");
  EXPECT_EQ(FilesIn("\\HDD\\APP"), (std::vector<std::string>{"Unit.xml", "a.bin"}));
}

TEST_F(UnitFilesTest, MoveOfMissingSourceNamesBothPaths) {
  // The target does not exist, so nothing is set aside. The code is the 2 after the colon (file
  // not found); the one in "store2" belongs to the text.
  EXPECT_EQ(ErrorOf([&] { MoveUnitFile(*rapi_, "\\FW0001.tmp", "\\HDD\\a.bin"); }),
            "Couldn't move file from object store2:2 \n\\FW0001.tmp\n\\HDD\\a.bin\n");
}

TEST_F(UnitFilesTest, MoveToObjectStoreHandsBackTheNameEvenOnFailure) {
  PutUnitFile("\\HDD\\APP\\a.bin", "old");
  std::string name;
  MoveToObjectStore(*rapi_, "\\HDD\\APP\\a.bin", name);
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\\FW[0-9A-F]{4}\.tmp)"))) << name;
  EXPECT_EQ(UnitBytes(name), "old");
  EXPECT_FALSE(UnitHas("\\HDD\\APP\\a.bin"));

  // The first call has already moved the file away, so this one fails. The name is still filled
  // in, which lets a caller know where the file might be after a failure.
  std::string other;
  EXPECT_EQ(ErrorOf([&] { MoveToObjectStore(*rapi_, "\\HDD\\APP\\a.bin", other); }),
            "Couldn't move file to object store");
  EXPECT_FALSE(other.empty());
  EXPECT_NE(other, name);
}

// For a file in the root there is no folder to create, and the message carries neither path nor
// code. Otherwise the code is given in hex: 183 is 11 * 16 + 7, so b7.
TEST_F(UnitFilesTest, CreateParentDirectoryFailures) {
  EXPECT_EQ(ErrorOf([&] { CreateParentDirectory(*rapi_, "\\f.bin"); }),
            "Couldn't create directory");
  // an existing parent is a failure too (183 = already exists)
  EXPECT_EQ(ErrorOf([&] { CreateParentDirectory(*rapi_, "\\HDD\\APP\\f.bin"); }),
            "Couldn't create directory \\HDD\\APP (b7)");
}

TEST_F(UnitFilesTest, UnitTempNamesAreFreshOnTheUnitAndNeverRepeat) {
  const std::string first = MakeUnitTempName(*rapi_);
  // Checked with ASSERT because the lines below cut the four hex digits out at position 3:
  // "\FW00A3.tmp" gives 0xA3, and 00A4 is the name then taken on the unit.
  ASSERT_TRUE(std::regex_match(first, std::regex(R"(\\FW[0-9A-F]{4}\.tmp)"))) << first;
  // the next number is taken on the unit: it is skipped
  const auto number = static_cast<unsigned>(std::stoul(first.substr(3, 4), nullptr, 16));
  // After FFFF the numbers start again at 1, not at 0.
  const unsigned next = number == 0xFFFF ? 1 : number + 1;
  PutUnitFile(fmt::sprintf("\\FW%04X.tmp", next), "taken");
  const std::string second = MakeUnitTempName(*rapi_);
  EXPECT_NE(second, first);
  EXPECT_NE(second, fmt::sprintf("\\FW%04X.tmp", next));
  EXPECT_FALSE(UnitHas(second));
}

TEST_F(UnitFilesTest, PcTempNameIsAPrivateEmptyFile) {
  // Unlike MakeUnitTempName, which returns a name that is still free, this one creates the file,
  // readable and writable by its owner alone. The caller has to delete it, as the last line does.
  const std::string path = MakePCTempName();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(),
                               std::regex(R"(FW[0-9A-F]{4}\.tmp)")));
  std::filesystem::remove(path);
}

TEST(UnitPathTest, JoinAndLength) {
  // A backslash is added only when the folder ends in neither kind of slash, and none is put
  // before the name when the folder is empty.
  EXPECT_EQ(JoinUnitPath("\\HDD\\APP", "a.bin"), "\\HDD\\APP\\a.bin");
  EXPECT_EQ(JoinUnitPath("\\HDD\\APP\\", "a.bin"), "\\HDD\\APP\\a.bin");
  EXPECT_EQ(JoinUnitPath("\\HDD/", "a.bin"), "\\HDD/a.bin");
  EXPECT_EQ(JoinUnitPath("", "a.bin"), "a.bin");

  // The prefix has 5 characters, so 5 + 254 = 259 is accepted and one more is refused.
  const std::string longest = "\\HDD\\" + std::string(254, 'x');  // 259 characters
  EXPECT_NO_THROW(CheckUnitPathLength(longest));
  EXPECT_THROW(CheckUnitPathLength(longest + "y"), Error);
  // measured in UTF-16 units, not bytes
  std::string accented = "\\HDD\\";
  for (int i = 0; i < 254; ++i) accented += "\xC3\xA9";  // 259 UTF-16 units, 513 bytes
  EXPECT_NO_THROW(CheckUnitPathLength(accented));
}

}  // namespace
}  // namespace zelfw
