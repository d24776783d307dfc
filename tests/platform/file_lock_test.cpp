// The exclusive lock on a file: a second taker is refused with the holder's
// pid, the lock goes with its holder (unlocked, or the process gone), and a
// file that cannot be made is a failure with the system's message.
#include "platform/io/file_lock.h"

#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;

TEST(FileLockTest, SecondTakerIsRefusedWithTheHoldersPidUntilItUnlocks) {
  TemporaryDirectory dir;
  const fs::path file = dir / "state" / "2731A.lock";  // the folder is made
  FileLock first;
  FileLock second;
  pid_t holder = -1;
  ASSERT_EQ(first.TryLock(file, &holder, nullptr), FileLock::Result::kTaken);
  EXPECT_EQ(second.TryLock(file, &holder, nullptr), FileLock::Result::kBusy);
  EXPECT_EQ(holder, ::getpid());
  EXPECT_FALSE(second.held());

  first.Unlock();
  EXPECT_EQ(second.TryLock(file, &holder, nullptr), FileLock::Result::kTaken);
  EXPECT_TRUE(second.held());
}

TEST(FileLockTest, AHolderThatDiesFreesTheLockAtOnce) {
  TemporaryDirectory dir;
  const fs::path file = dir / "unit.lock";
  int ready[2];
  int quit[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(quit), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // the child's own copy of the write end would keep its read from ever ending
    ::close(quit[1]);
    FileLock lock;
    const bool taken = lock.TryLock(file, nullptr, nullptr) == FileLock::Result::kTaken;
    char c = taken ? 'y' : 'n';
    (void)::write(ready[1], &c, 1);
    (void)::read(quit[0], &c, 1);
    ::_exit(0);  // killed in effect: no destructor runs
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  FileLock mine;
  pid_t holder = 0;
  EXPECT_EQ(mine.TryLock(file, &holder, nullptr), FileLock::Result::kBusy);
  EXPECT_EQ(holder, child);

  ::close(quit[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(mine.TryLock(file, &holder, nullptr), FileLock::Result::kTaken);
  for (int fd : {ready[0], ready[1], quit[0]}) ::close(fd);
}

TEST(FileLockTest, AFileThatCannotBeMadeIsAFailureWithTheSystemsMessage) {
  TemporaryDirectory dir;
  WriteFileBytes(dir / "not-a-folder", "x");
  FileLock lock;
  std::string error;
  EXPECT_EQ(lock.TryLock(dir / "not-a-folder" / "u.lock", nullptr, &error), FileLock::Result::kFailed);
  EXPECT_EQ(error, "Not a directory");
}

}  // namespace
}  // namespace zelfw::testing
