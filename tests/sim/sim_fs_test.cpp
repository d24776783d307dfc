// The unit's file operations through the link: Win32 results and error
// codes, case-insensitive names, attributes, sharing and free space.
#include <fcntl.h>
#include <unistd.h>

#include "sim/sim_errors.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw::sim::testing {
namespace {

using zelfw::testing::ReadFileBytes;
using zelfw::testing::SimUnitTest;
using zelfw::testing::WriteFileBytes;

// Opens a unit with the default configuration before each test, so every test starts with a
// working link and its own file tree.
class SimFsTest : public SimUnitTest {
 protected:
  void SetUp() override {
    SimUnitTest::SetUp();
    OpenUnit();
  }

  // Returns the error of an open, or 0 when it succeeds. The handle is closed again at once, since
  // one left open would cause sharing violations in later calls. Only read sharing is offered,
  // which decides the outcome when the file is already open.
  uint32_t OpenError(const std::string& path, uint32_t access, uint32_t creation) {
    Handle h = api().CreateFileW(path, access, kFileShareRead, creation, 0);
    if (h == kInvalidHandle) return api().GetLastError();
    api().CloseHandle(h);
    return 0;
  }
};

TEST_F(SimFsTest, NamesAreFoundWithoutRegardToCase) {
  // Creating a file does not create its folders, so this fails until the directory exists.
  EXPECT_EQ(Put("\\HDD\\Maps\\a.bin", "x"), kErrorPathNotFound);
  ASSERT_NE(api().CreateDirectoryW("\\hdd\\maps"), 0);
  ASSERT_EQ(Put("\\HDD\\MAPS\\Äpfel.BIN", "payload"), 0u);

  // Case is ignored beyond ASCII too: Ä and ä name the same file.
  EXPECT_EQ(Get("\\hdd\\Maps\\äPFEL.bin"), "payload");
  // On the PC each name keeps the spelling it was created with, here "maps" from the directory
  // call and "Äpfel.BIN" from the first Put.
  EXPECT_EQ(ReadFileBytes(unit_fs() / "HDD" / "maps" / "Äpfel.BIN"), "payload");
  EXPECT_EQ(api().GetFileAttributesW("\\hdd\\app\\unit.XML"), kFileAttributeNormal);
  EXPECT_EQ(api().GetFileAttributesW("\\HDD\\APP"), kFileAttributeDirectory);
}

TEST_F(SimFsTest, OpenFailsWithTheWin32Codes) {
  // The file must exist for the rows below that use it as a folder or ask for it to be created as
  // new.
  ASSERT_EQ(Put("\\HDD\\f.bin", "abc"), 0u);
  // A missing last name gives "file not found", while a missing folder, or a file used as one,
  // gives "path not found". Folders and the root cannot be opened as files, and 9 is no valid
  // creation mode.
  struct Case {
    const char* path;
    uint32_t access;
    uint32_t creation;
    uint32_t error;
  } cases[] = {
      {"\\HDD\\missing.bin", kGenericRead, kOpenExisting, kErrorFileNotFound},
      {"\\HDD\\no\\such\\f.bin", kGenericWrite, kCreateAlways, kErrorPathNotFound},
      {"\\HDD\\f.bin\\inner", kGenericRead, kOpenExisting, kErrorPathNotFound},
      {"\\HDD\\f.bin", kGenericWrite, kCreateNew, kErrorFileExists},
      {"\\HDD\\APP", kGenericRead, kOpenExisting, kErrorAccessDenied},
      {"\\", kGenericRead, kOpenExisting, kErrorAccessDenied},
      {"\\HDD\\a?b", kGenericWrite, kCreateAlways, kErrorInvalidName},
      {"\\HDD\\f.bin", kGenericRead, 9, kErrorInvalidParameter},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenError(c.path, c.access, c.creation), c.error) << c.path;

  // The attribute query draws the same line between a missing file and a missing folder as the
  // open does.
  EXPECT_EQ(api().GetFileAttributesW("\\HDD\\missing.bin"), kInvalidFileAttributes);
  EXPECT_EQ(api().GetLastError(), kErrorFileNotFound);
  EXPECT_EQ(api().GetFileAttributesW("\\HDD\\no\\f.bin"), kInvalidFileAttributes);
  EXPECT_EQ(api().GetLastError(), kErrorPathNotFound);
}

TEST_F(SimFsTest, ExistingFilesAreReportedAndTruncatedLikeWin32) {
  ASSERT_EQ(Put("\\HDD\\f.bin", "abcdef"), 0u);
  Handle h = api().CreateFileW("\\HDD\\f.bin", kGenericRead, kFileShareRead, kOpenAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  // The open succeeds and still sets a last error, so callers must judge success by the handle and
  // not by this code.
  EXPECT_EQ(api().GetLastError(), kErrorAlreadyExists);
  // Starts at a value other than 0 to prove that the call writes the high part even for small
  // files.
  uint32_t high = 7;
  EXPECT_EQ(api().GetFileSize(h, &high), 6u);
  EXPECT_EQ(high, 0u);
  api().CloseHandle(h);

  h = api().CreateFileW("\\HDD\\f.bin", kGenericWrite, kFileShareRead, kCreateAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(api().GetFileSize(h, nullptr), 0u);
  api().CloseHandle(h);

  h = api().CreateFileW("\\HDD\\new.bin", kGenericRead, kFileShareRead, kOpenAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  // A last error of 0 after kOpenAlways means that the file was newly created.
  EXPECT_EQ(api().GetLastError(), 0u);
  api().CloseHandle(h);
}

TEST_F(SimFsTest, SizesAboveFourGigabytesKeepTheirHighPart) {
  // a sparse file costs nothing on the PC
  WriteFileBytes(unit_fs() / "HDD" / "big.img", "");
  // truncate extends the empty file, which has to exist first. The ll suffix keeps 5 << 30 from
  // overflowing an int.
  ASSERT_EQ(::truncate((unit_fs() / "HDD" / "big.img").c_str(), (5ll << 30) + 3), 0);
  Handle h = api().CreateFileW("\\HDD\\big.img", kGenericRead, kFileShareRead, kOpenExisting, 0);
  uint32_t high = 0;
  // 5 GiB + 3 is one whole 4 GiB plus 1 GiB + 3, so the high part is 1 and the low part is
  // 1073741827.
  EXPECT_EQ(api().GetFileSize(h, &high), (1u << 30) + 3);
  EXPECT_EQ(high, 1u);
  api().CloseHandle(h);
}

TEST_F(SimFsTest, PathsNeverLeaveTheUnitsFileTree) {
  // A ".." at the root is dropped: the first two have no effect, HDD is entered and left again,
  // and the last one is dropped as well, which leaves \escape.txt.
  ASSERT_EQ(Put("\\..\\..\\HDD\\..\\..\\escape.txt", "in"), 0u);
  EXPECT_EQ(ReadFileBytes(unit_fs() / "escape.txt"), "in");
  EXPECT_FALSE(std::filesystem::exists(unit_dir() / "escape.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "escape.txt"));
}

TEST_F(SimFsTest, ReadOnlyFilesRefuseWritesAndSurviveAReopen) {
  ASSERT_EQ(Put("\\HDD\\ro.txt", "keep"), 0u);
  ASSERT_NE(api().SetFileAttributesW("\\HDD\\RO.TXT", kFileAttributeReadOnly), 0);
  // The attribute has to be kept with the unit's stored state, not just in the open session.
  Reopen();

  EXPECT_EQ(api().GetFileAttributesW("\\HDD\\ro.txt"), kFileAttributeReadOnly);
  EXPECT_EQ(OpenError("\\HDD\\ro.txt", kGenericWrite, kOpenExisting), kErrorAccessDenied);
  // Read access alone does not help here, because kCreateAlways would empty the file.
  EXPECT_EQ(OpenError("\\HDD\\ro.txt", kGenericRead, kCreateAlways), kErrorAccessDenied);
  EXPECT_EQ(api().DeleteFileW("\\HDD\\ro.txt"), 0);
  EXPECT_EQ(api().GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(Get("\\HDD\\ro.txt"), "keep");

  // a move keeps the attribute with the file
  ASSERT_EQ(api().MoveFileW("\\HDD\\ro.txt", "\\moved.txt"), 1);
  EXPECT_EQ(api().GetFileAttributesW("\\moved.txt"), kFileAttributeReadOnly);
  // The expression comes to 0, so no attribute is left and the delete that was refused before now
  // succeeds.
  ASSERT_NE(api().SetFileAttributesW("\\moved.txt", kFileAttributeReadOnly & ~kFileAttributeReadOnly), 0);
  EXPECT_NE(api().DeleteFileW("\\moved.txt"), 0);
  EXPECT_EQ(api().GetFileAttributesW("\\moved.txt"), kInvalidFileAttributes);
}

TEST_F(SimFsTest, AFileOpenForWritingIsNotSharedAndNotRemoved) {
  Handle writer = api().CreateFileW("\\HDD\\w.bin", kGenericWrite, kFileShareRead, kCreateAlways, 0);
  ASSERT_NE(writer, kInvalidHandle);
  // The writer allows other readers, but this open offers read sharing only, which conflicts with
  // the write access already held. The different case shows that the check goes by file, not by
  // spelling.
  EXPECT_EQ(OpenError("\\HDD\\W.BIN", kGenericRead, kOpenExisting), kErrorSharingViolation);
  EXPECT_EQ(api().DeleteFileW("\\HDD\\w.bin"), 0);
  EXPECT_EQ(api().GetLastError(), kErrorSharingViolation);
  EXPECT_EQ(api().MoveFileW("\\HDD\\w.bin", "\\HDD\\x.bin"), 0);
  EXPECT_EQ(api().GetLastError(), kErrorSharingViolation);
  api().CloseHandle(writer);

  // readers that share reading get along
  Handle r1 = api().CreateFileW("\\HDD\\w.bin", kGenericRead, kFileShareRead, kOpenExisting, 0);
  Handle r2 = api().CreateFileW("\\HDD\\w.bin", kGenericRead, kFileShareRead, kOpenExisting, 0);
  EXPECT_NE(r1, kInvalidHandle);
  EXPECT_NE(r2, kInvalidHandle);
  // The same rule the other way round: the open readers do not share writing, so a writer is
  // refused until both are closed.
  EXPECT_EQ(OpenError("\\HDD\\w.bin", kGenericWrite, kOpenExisting), kErrorSharingViolation);
  api().CloseHandle(r1);
  api().CloseHandle(r2);
  EXPECT_NE(api().DeleteFileW("\\HDD\\w.bin"), 0);
}

TEST_F(SimFsTest, MoveReturnsOneAndNeverReplacesItsTarget) {
  ASSERT_EQ(Put("\\a.tmp", "A"), 0u);
  ASSERT_EQ(Put("\\HDD\\b.bin", "B"), 0u);

  // The target differs from b.bin in case only and still counts as present.
  EXPECT_EQ(api().MoveFileW("\\a.tmp", "\\HDD\\B.BIN"), 0);
  EXPECT_EQ(api().GetLastError(), kErrorAlreadyExists);
  EXPECT_EQ(Get("\\HDD\\b.bin"), "B");
  EXPECT_EQ(api().MoveFileW("\\missing", "\\HDD\\c.bin"), 0);
  EXPECT_EQ(api().GetLastError(), kErrorFileNotFound);
  EXPECT_EQ(api().MoveFileW("\\a.tmp", "\\HDD\\no\\c.bin"), 0);
  EXPECT_EQ(api().GetLastError(), kErrorPathNotFound);

  // The failed moves above left the source in place, so it can still be moved, here under another
  // spelling.
  EXPECT_EQ(api().MoveFileW("\\A.TMP", "\\HDD\\c.bin"), 1);
  EXPECT_EQ(Get("\\HDD\\c.bin"), "A");
  EXPECT_FALSE(Get("\\a.tmp"));
  EXPECT_EQ(api().MoveFileW("\\HDD", "\\elsewhere"), 0);
  EXPECT_EQ(api().GetLastError(), kErrorAccessDenied);
}

TEST_F(SimFsTest, CreateDirectoryNeedsItsParentAndFailsWhenPresent) {
  EXPECT_EQ(api().CreateDirectoryW("\\HDD\\a\\b"), 0);
  EXPECT_EQ(api().GetLastError(), kErrorPathNotFound);
  EXPECT_NE(api().CreateDirectoryW("\\HDD\\a"), 0);
  EXPECT_NE(api().CreateDirectoryW("\\HDD\\a\\b"), 0);
  // \HDD\A is the folder \HDD\a made above, so this is a duplicate and not a second folder.
  EXPECT_EQ(api().CreateDirectoryW("\\HDD\\A"), 0);
  EXPECT_EQ(api().GetLastError(), kErrorAlreadyExists);
}

TEST_F(SimFsTest, FreeSpaceIsCountedPerVolume) {
  // Returns the free and total bytes of a volume, after checking that the caller's share equals
  // the free space.
  auto free_of = [&](const std::string& volume) {
    uint64_t caller = 0, total = 0, free = 0;
    EXPECT_EQ(api().GetDiskFreeSpaceExW(volume, &caller, &total, &free), 1) << volume;
    EXPECT_EQ(caller, free);
    return std::make_pair(free, total);
  };
  // The HDD volume is not empty at the start: the unit's model file already takes up space on it.
  const uint64_t model_file = std::filesystem::file_size(unit_fs() / "HDD" / "APP" / "Unit.xml");
  // The root has all of its 64 MiB free although \HDD lies below it, because files there count
  // only against the HDD volume.
  EXPECT_EQ(free_of("\\"), std::make_pair(uint64_t{64} << 20, uint64_t{64} << 20));
  EXPECT_EQ(free_of("\\HDD"), std::make_pair((uint64_t{1} << 30) - model_file, uint64_t{1} << 30));

  ASSERT_EQ(Put("\\HDD\\x.bin", std::string(1000, 'x')), 0u);
  ASSERT_EQ(Put("\\y.tmp", std::string(300, 'y')), 0u);
  EXPECT_EQ(free_of("\\hdd\\").first, (1ull << 30) - model_file - 1000);
  EXPECT_EQ(free_of("\\").first, (64ull << 20) - 300);

  // a move between volumes moves the bytes with it
  ASSERT_EQ(api().MoveFileW("\\y.tmp", "\\HDD\\y.bin"), 1);
  EXPECT_EQ(free_of("\\").first, 64ull << 20);
  // 1000 bytes from x.bin and the 300 that arrived with y.bin.
  EXPECT_EQ(free_of("\\HDD").first, (1ull << 30) - model_file - 1300);

  EXPECT_EQ(api().GetDiskFreeSpaceExW("\\nothere", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(api().GetLastError(), kErrorPathNotFound);
}

// Gives the root volume only 4096 bytes, so that a few small writes fill it.
class SimSmallVolumeTest : public SimUnitTest {
 protected:
  void SetUp() override {
    SimUnitTest::SetUp();
    OpenUnit([](SimUnitConfig& c) { c.root_size = 4096; });
  }
};

TEST_F(SimSmallVolumeTest, AWriteBeyondTheFreeSpaceFailsWithDiskFull) {
  Handle h = api().CreateFileW("\\up.tmp", kGenericWrite, kFileShareRead, kCreateAlways, 0);
  std::string block(3000, 'b');
  uint32_t done = 0;
  ASSERT_NE(api().WriteFile(h, block.data(), 3000, &done), 0);
  EXPECT_EQ(done, 3000u);
  // Only 1096 bytes are left, and the write is refused as a whole: done goes back to 0 and nothing
  // is stored. That is why exactly 1096 bytes still fit afterwards.
  EXPECT_EQ(api().WriteFile(h, block.data(), 3000, &done), 0);
  EXPECT_EQ(api().GetLastError(), kErrorDiskFull);
  EXPECT_EQ(done, 0u);
  EXPECT_NE(api().WriteFile(h, block.data(), 1096, &done), 0);
  api().CloseHandle(h);
  EXPECT_EQ(std::filesystem::file_size(unit_fs() / "up.tmp"), 4096u);

  // rewriting bytes that are there needs no space; the HDD volume is apart
  EXPECT_EQ(Put("\\up.tmp", std::string(4096, 'c')), 0u);
  EXPECT_EQ(Put("\\HDD\\big.bin", std::string(100000, 'h')), 0u);
  // The root is full again after the rewrite, so even a single byte is refused, while 100000 bytes
  // went to the HDD volume without trouble.
  EXPECT_EQ(Put("\\other.tmp", "z"), kErrorDiskFull);
}

}  // namespace
}  // namespace zelfw::sim::testing
