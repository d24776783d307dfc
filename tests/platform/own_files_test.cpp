// Files and folders of the program's own: what another local user could put
// under their names (a link, a pipe, a hard link, another user's file, a
// folder open to all) is refused without being written through, and what
// the program makes is 0600 or 0700 whatever the umask.
#include "platform/io/own_files.h"

#include <gmock/gmock.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The umask of the test for its scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Every way a name can be planted; the victim a link or a hard link leads to
// keeps its bytes whichever way the program opens the name.
TEST(OwnFilesTest, WhatIsPlantedUnderTheNameIsRefusedAndNeverWrittenThrough) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& name, const fs::path& victim)> plant;
  };
  const Case cases[] = {
      {"symbolic link", [](const fs::path& n, const fs::path& v) { fs::create_symlink(v, n); }},
      {"hard link", [](const fs::path& n, const fs::path& v) { fs::create_hard_link(v, n); }},
      {"pipe", [](const fs::path& n, const fs::path&) { ASSERT_EQ(::mkfifo(n.c_str(), 0666), 0); }},
      {"folder", [](const fs::path& n, const fs::path&) { fs::create_directory(n); }},
  };
  for (const Case& c : cases) {
    for (int flags : {O_RDWR | O_CREAT, O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_APPEND}) {
      TemporaryDirectory dir;
      const fs::path victim = dir / "victim";
      WriteFileBytes(victim, "the victim's bytes");
      const fs::path name = dir / "2731A.lock";
      c.plant(name, victim);

      OwnCheck check;
      UniqueFd fd = OpenOwnFile(name, flags, &check);

      EXPECT_FALSE(fd) << c.what << " flags " << flags;
      EXPECT_EQ(check.fault, c.what == std::string("folder") ? OwnFault::kSystem : OwnFault::kNotOwn) << c.what;
      EXPECT_EQ(check.path, name);
      EXPECT_EQ(ReadFileBytes(victim), "the victim's bytes") << c.what << " flags " << flags;
    }
  }
}

TEST(OwnFilesTest, AnotherUsersFileIsRefusedUntruncated) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TemporaryDirectory dir;
  const fs::path name = dir / "2731A.journal";
  WriteFileBytes(name, "someone else's");
  ASSERT_EQ(::chown(name.c_str(), 4242, 4242), 0);

  OwnCheck check;
  EXPECT_FALSE(OpenOwnFile(name, O_WRONLY | O_TRUNC, &check));
  EXPECT_EQ(check.fault, OwnFault::kNotOwn);
  EXPECT_EQ(ReadFileBytes(name), "someone else's");
}

TEST(OwnFilesTest, FilesAreMade0600AndFolders0700WhateverTheUmask) {
  ScopedUmask open_to_all(0);
  TemporaryDirectory dir;
  const fs::path folder = dir / "state" / "zelfwupd";

  ASSERT_TRUE(MakeOwnFolder(folder));
  OwnCheck check;
  UniqueFd fd = OpenOwnFile(folder / "2731A.lock", O_RDWR | O_CREAT, &check);
  ASSERT_TRUE(fd) << check.error;

  EXPECT_EQ(ModeOf(dir / "state"), 0700u);  // a parent it made
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(folder / "2731A.lock"), 0600u);
  // a file of an earlier version, made 0644, is ours and becomes 0600 when opened to be written
  WriteFileBytes(folder / "2731A.Nand.bkp", "blocks");
  ASSERT_EQ(::chmod((folder / "2731A.Nand.bkp").c_str(), 0644), 0);
  ASSERT_TRUE(OpenOwnFile(folder / "2731A.Nand.bkp", O_WRONLY | O_CREAT | O_TRUNC, &check));
  EXPECT_EQ(ModeOf(folder / "2731A.Nand.bkp"), 0600u);
  EXPECT_EQ(ReadFileBytes(folder / "2731A.Nand.bkp"), "");
}

TEST(OwnFilesTest, AFolderOthersMayWriteToOrALinkInItsPlaceIsRefused) {
  TemporaryDirectory dir;
  const fs::path open = dir / "open";
  fs::create_directory(open);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const fs::path group = dir / "group";
  fs::create_directory(group);
  ASSERT_EQ(::chmod(group.c_str(), 0770), 0);
  const fs::path link = dir / "link";
  fs::create_directory_symlink(dir / "elsewhere", link);
  fs::create_directory(dir / "elsewhere");

  EXPECT_EQ(MakeOwnFolder(open).fault, OwnFault::kOpenToOthers);
  EXPECT_EQ(MakeOwnFolder(group).fault, OwnFault::kOpenToOthers);
  const OwnCheck linked = MakeOwnFolder(link);
  EXPECT_EQ(linked.fault, OwnFault::kNotOwn);
  EXPECT_EQ(linked.path, link);
  // refused as they are: nothing is made to look right
  EXPECT_EQ(ModeOf(open), 0777u);
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(OwnFilesTest, ReadingForDataTakesRegularFilesOnlyAndNeverWaitsOnAPipe) {
  TemporaryDirectory dir;
  WriteFileBytes(dir / "backup", "blocks");
  fs::create_symlink(dir / "backup", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  EXPECT_TRUE(OpenRegularForRead(dir / "backup"));
  EXPECT_FALSE(OpenRegularForRead(dir / "link"));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(OpenRegularForRead(dir / "pipe"));  // returns at once: nobody writes to it
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(OpenRegularForRead(dir.path()));
}

}  // namespace
}  // namespace zelfw::testing
