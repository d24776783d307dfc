/*
 * Drives the file helpers against real pipes, files and signals and checks the bytes, modes and
 * error codes that result. Pipe tests rely on closing the write end to signal the end of the data.
 * The two signal tests go through InterruptOnce, which sends its signal only after AwaitBlocked
 * sees the worker asleep and unblocks it only after the handler has run. Tests of replacing and
 * renaming work in a temporary folder; where they list it, a stray temporary file fails them. The
 * umask and the signal action belong to the whole process, so scope objects put them back.
 */
#include "platform/io/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/le_bytes.h"
#include "platform/io/unique_fd.h"
#include "tests/support/testing.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

// Each end has its own owner, so a test can close the writer early to end the data while the
// reader stays open.
struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read.Reset(fds[0]);
    write.Reset(fds[1]);
  }
  UniqueFd read;
  UniqueFd write;
};

// directory_iterator gives entries in no fixed order, so the names are sorted before a test
// compares them with an expected list.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
  // for a regular file becomes 0644.
  return st.st_mode & 07777;
}

// Sets the umask for one test, so that modes can be told exactly.
class ScopedUmask {
 public:
  // umask() returns the mask it replaces, so one call both sets the new mask and yields the old
  // one to restore.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// A signal whose handler does nothing and does not restart system calls, so
// a thread blocked in read or write returns EINTR when it arrives.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    // Zero initialization leaves sa_flags without SA_RESTART; with that flag the kernel would
    // resume the blocked call and no EINTR would be seen.
    struct sigaction action {};
    action.sa_handler = [](int) { ++delivered; };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &old_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &old_, nullptr); }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

  // Static because a signal handler has no object to reach. It is not reset between uses, so a
  // waiter compares it with a count taken beforehand.
  static inline std::atomic<int> delivered{0};

 private:
  struct sigaction old_ {};
};

// Waits (without sleeping) until the thread `tid` sleeps in the kernel.
void AwaitBlocked(pid_t tid) {
  const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
  for (;;) {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The thread name in parentheses may itself hold spaces or ')', so the search runs from the
    // end. In "123 (name) S 1" the last ')' is at index 9 and the state letter at 11; 'S' is an
    // interruptible sleep.
    size_t paren = text.rfind(')');
    if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S') return;
    std::this_thread::yield();
  }
}

// Runs `blocking` on a thread, interrupts it with a signal once it sleeps in
// the kernel, then runs `unblock` to let it finish.
template <typename Blocking, typename Unblock>
void InterruptOnce(Blocking blocking, Unblock unblock) {
  InterruptingSignal signal;
  const int before = InterruptingSignal::delivered;
  // No thread has the id 0, so 0 means that the thread has not stored its own yet.
  std::atomic<pid_t> tid{0};
  std::thread thread([&] {
    tid = ::gettid();
    blocking();
  });
  while (tid == 0) std::this_thread::yield();
  // A signal that arrived before the system call would run the handler and interrupt nothing, so
  // it has to wait until the thread sleeps.
  AwaitBlocked(tid);
  ::pthread_kill(thread.native_handle(), SIGUSR1);
  while (InterruptingSignal::delivered == before) std::this_thread::yield();
  // Supplying data or room any earlier could let the call finish without ever being interrupted.
  unblock();
  thread.join();
}

TEST(UniqueFdTest, ClosesOnceWhenResetOrGoneAndMovesOwnership) {
  Pipe pipe;
  const int raw = pipe.write.get();
  UniqueFd moved = std::move(pipe.write);
  EXPECT_FALSE(pipe.write);
  EXPECT_EQ(moved.get(), raw);
  {
    // Leaving the scope closes the write end through the destructor. If a copy of the descriptor
    // were still open, the read below would block instead of returning 0.
    UniqueFd last;
    last = std::move(moved);
    EXPECT_EQ(last.get(), raw);
  }
  // the only writer is gone: the reader sees the end of the data
  char byte;
  EXPECT_EQ(::read(pipe.read.get(), &byte, 1), 0);

  UniqueFd released(::dup(pipe.read.get()));
  const int kept = released.Release();
  EXPECT_FALSE(released);
  EXPECT_NE(::fcntl(kept, F_GETFD), -1);  // still open after the owner let go
  EXPECT_EQ(::close(kept), 0);
  EXPECT_TRUE(pipe.read.Close());
  EXPECT_FALSE(pipe.read);
}

TEST(FileIoTest, WriteAllAndReadAllCarryEveryByteAcrossShortTransfers) {
  // more than a pipe holds, so both sides see partial transfers
  std::string bytes(1 << 20, '\0');
  // i * 131 alone repeats every 256 bytes, which would hide a lost or doubled block of that size.
  // The slow second term shifts the pattern: byte 0 is 0, while byte 1024 is 1.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 977);
  Pipe pipe;
  std::thread writer([&] {
    EXPECT_TRUE(WriteAll(pipe.write.get(), bytes));
    pipe.write.Reset();
  });
  // Room for 16 bytes more than are sent means ReadAll can finish only at the end of the data,
  // which comes when the writer thread resets its end.
  std::string got(bytes.size() + 16, '\0');
  size_t done = 0;
  EXPECT_TRUE(ReadAll(pipe.read.get(), got.data(), got.size(), &done));
  writer.join();
  EXPECT_EQ(done, bytes.size());
  got.resize(done);
  EXPECT_EQ(got, bytes);
}

TEST(FileIoTest, WriteAllRetriesAfterASignal) {
  Pipe pipe;
  ::fcntl(pipe.write.get(), F_SETFL, O_NONBLOCK);
  std::string filler(4096, 'f');
  size_t queued = 0;
  // Non-blocking writes fill the pipe until one fails, and queued counts what went in. Back in
  // blocking mode, WriteAll finds no room and has to sleep.
  for (ssize_t n; (n = ::write(pipe.write.get(), filler.data(), filler.size())) > 0;) queued += static_cast<size_t>(n);
  ::fcntl(pipe.write.get(), F_SETFL, 0);

  const std::string message = "written after the interruption";
  bool ok = false;
  InterruptOnce([&] { ok = WriteAll(pipe.write.get(), message); },
                [&] {
                  // Reading exactly the queued filler makes room for the message and leaves only
                  // the message for the check at the end.
                  std::string drained(queued, '\0');
                  size_t done = 0;
                  ASSERT_TRUE(ReadAll(pipe.read.get(), drained.data(), drained.size(), &done));
                });
  EXPECT_TRUE(ok);
  pipe.write.Reset();
  std::string tail(message.size(), '\0');
  size_t done = 0;
  EXPECT_TRUE(ReadAll(pipe.read.get(), tail.data(), tail.size(), &done));
  EXPECT_EQ(tail.substr(0, done), message);
}

TEST(FileIoTest, ReadAllRetriesAfterASignal) {
  Pipe pipe;
  // The write end stays open throughout, so ReadAll has to return because its 5 bytes are
  // complete, not because the data ended.
  std::string got(5, '\0');
  size_t done = 0;
  bool ok = false;
  InterruptOnce([&] { ok = ReadAll(pipe.read.get(), got.data(), got.size(), &done); },
                [&] { ASSERT_TRUE(WriteAll(pipe.write.get(), "hello")); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, "hello");
}

TEST(FileIoTest, ReadsStopAtTheEndAndPositionalTransfersLeaveTheOffset) {
  testing::TemporaryDirectory dir;
  const fs::path file = dir / "data";
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  ASSERT_TRUE(WriteAll(fd.get(), "0123456789"));
  // Two bytes go to offset 4, which makes the file "0123AB6789", while the file offset stays at
  // 10, just after the first write.
  ASSERT_TRUE(WriteAllAt(fd.get(), "AB", 2, 4));
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 10);

  char buffer[8];
  // A start value that cannot be right shows that the call sets done itself: 8 bytes are asked for
  // at offset 6 and only 4 are there.
  size_t done = 99;
  ASSERT_TRUE(ReadAllAt(fd.get(), buffer, sizeof buffer, 6, &done));
  EXPECT_EQ(std::string(buffer, done), "6789");
  ASSERT_EQ(::lseek(fd.get(), 2, SEEK_SET), 2);
  ASSERT_TRUE(ReadAll(fd.get(), buffer, 3, &done));
  EXPECT_EQ(std::string(buffer, done), "23A");
  // ReadToEnd appends to what the string holds. The read above stopped at offset 5, so "B6789" is
  // added.
  std::string rest = "kept:";
  ASSERT_TRUE(ReadToEnd(fd.get(), rest));
  EXPECT_EQ(rest, "kept:B6789");
  ASSERT_TRUE(ReadAll(fd.get(), buffer, sizeof buffer, &done));
  EXPECT_EQ(done, 0u);

  EXPECT_FALSE(WriteAll(-1, "x"));
  EXPECT_EQ(errno, EBADF);
}

TEST(AtomicReplaceTest, ReplacesTheFileAndLeavesNoTemporary) {
  testing::TemporaryDirectory dir;
  const fs::path target = dir / "settings.ini";
  testing::WriteFileBytes(target, "old contents that are longer");
  for (std::string_view suffix : {".tmp", ".XXXXXXXX.new"}) {
    SCOPED_TRACE(suffix);
    for (Durability durability : {Durability::kNone, Durability::kFile, Durability::kFileAndFolder}) {
      // A std::error_code without an error converts to false, so EXPECT_FALSE means success here
      // and in the tests below.
      EXPECT_FALSE(AtomicReplace(target, "new", {.temp_suffix = suffix, .durability = durability}));
      EXPECT_EQ(testing::ReadFileBytes(target), "new");
      EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"settings.ini"});
      // Different contents go back in, so the next round cannot pass on the result of this one.
      testing::WriteFileBytes(target, "old");
    }
  }
}

TEST(AtomicReplaceTest, AFailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
  testing::TemporaryDirectory dir;
  const fs::path target = dir / "route.gpx";
  testing::WriteFileBytes(target, "the old route");
  for (std::string_view suffix : {".tmp", ".XXXXXX"}) {
    SCOPED_TRACE(suffix);
    std::error_code ec = AtomicReplace(
        target,
        [](int fd) {
          WriteAll(fd, "half a rou");
          // The writer gives its reason through errno, and the returned error code has to carry
          // it.
          errno = ENOSPC;
          return false;
        },
        {.temp_suffix = suffix});
    EXPECT_EQ(ec, std::errc::no_space_on_device);
    // An exception from the writer passes through to the caller, and the temporary has to be gone
    // on that path as well.
    EXPECT_THROW(AtomicReplace(target, [](int) -> bool { throw std::runtime_error("lost the unit"); },
                               {.temp_suffix = suffix}),
                 std::runtime_error);
    EXPECT_EQ(testing::ReadFileBytes(target), "the old route");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"route.gpx"});
  }
  // a writer that fails without saying why still fails
  EXPECT_TRUE(AtomicReplace(target, [](int) { return false; }));

  EXPECT_EQ(AtomicReplace(dir / "no such folder" / "file", "x"), std::errc::no_such_file_or_directory);
}

TEST(AtomicReplaceTest, FixedTemporaryNameOverwritesALeftover) {
  testing::TemporaryDirectory dir;
  // The leftover is longer than the new text, so writing over it without truncating would leave
  // its tail in the result.
  testing::WriteFileBytes(dir / "state.ini.tmp", "a leftover of a crash, longer than the new bytes");
  EXPECT_FALSE(AtomicReplace(dir / "state.ini", "reboots=1\n"));
  EXPECT_EQ(testing::ReadFileBytes(dir / "state.ini"), "reboots=1\n");
  EXPECT_FALSE(fs::exists(dir / "state.ini.tmp"));
}

TEST(AtomicReplaceTest, NewFileGetsTheModeAndAnExistingOneKeepsItsOwnOnRequest) {
  testing::TemporaryDirectory dir;
  ScopedUmask umask(022);
  const fs::path file = dir / "file";
  // The umask applies to the mode asked for: 0666 without the bits of 022 is 0644.
  ASSERT_FALSE(AtomicReplace(file, "a", {.mode = 0666}));
  EXPECT_EQ(ModeOf(file), 0644u);
  ASSERT_FALSE(AtomicReplace(file, "b", {.mode = 0600}));
  EXPECT_EQ(ModeOf(file), 0600u);

  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  // The file's own 0640 has to survive; the mode given here would have made it 0644.
  ASSERT_FALSE(AtomicReplace(file, "c", {.mode = 0666, .keep_mode_and_owner = true}));
  EXPECT_EQ(ModeOf(file), 0640u);
  EXPECT_EQ(testing::ReadFileBytes(file), "c");
  // with nothing to keep, the mode given applies
  ASSERT_FALSE(AtomicReplace(dir / "fresh", "d", {.mode = 0666, .keep_mode_and_owner = true}));
  EXPECT_EQ(ModeOf(dir / "fresh"), 0644u);
}

TEST(RenameDurablyTest, MovesTheFileOverTheTarget) {
  testing::TemporaryDirectory dir;
  testing::WriteFileBytes(dir / "Nand.bkp.part", "blocks");
  testing::WriteFileBytes(dir / "Nand.bkp", "older blocks");
  EXPECT_FALSE(RenameDurably(dir / "Nand.bkp.part", dir / "Nand.bkp"));
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Nand.bkp"});
  EXPECT_EQ(testing::ReadFileBytes(dir / "Nand.bkp"), "blocks");
  // The first rename used up the source, so a second one has nothing to move.
  EXPECT_EQ(RenameDurably(dir / "Nand.bkp.part", dir / "Nand.bkp"), std::errc::no_such_file_or_directory);
}

TEST(LeBytesTest, RoundTripsInTheUnitsByteOrder) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint64_t value;
  };
  // Values with the top bit set, such as 0x80FF and 0x80000000, would show a byte that was
  // sign-extended while being shifted into place.
  const Case cases[] = {
      {{0x34, 0x12}, 0x1234},
      {{0xFF, 0x80}, 0x80FF},
      {{0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {{0x00, 0x00, 0x00, 0x80}, 0x80000000},
      {{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, 0x0123456789ABCDEF},
      {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, 0xFF00000000000001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<uint8_t> stored(c.bytes.size());
    switch (c.bytes.size()) {
      case 2:
        EXPECT_EQ(LoadLe16(c.bytes.data()), c.value);
        StoreLe16(stored.data(), static_cast<uint16_t>(c.value));
        break;
      case 4:
        EXPECT_EQ(LoadLe32(c.bytes.data()), c.value);
        StoreLe32(stored.data(), static_cast<uint32_t>(c.value));
        break;
      default:
        EXPECT_EQ(LoadLe64(c.bytes.data()), c.value);
        StoreLe64(stored.data(), c.value);
    }
    EXPECT_EQ(stored, c.bytes);
  }
  // usable where the unit's constants are made
  constexpr uint8_t kSignature[] = {'P', 'E', 0, 0};
  // 'P' is 0x50 and 'E' is 0x45, and the first byte is the lowest, which gives 0x00004550. The
  // static_assert compiles only while LoadLe32 stays constexpr.
  static_assert(LoadLe32(kSignature) == 0x00004550);
}

}  // namespace
}  // namespace zelfw
