#include "platform/io/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/io/file_io.h"

namespace zelfw {
namespace {

// Accepts nothing but a number with trailing newlines or spaces: "1234\n" gives 1234, while an
// empty file or "12ab" gives 0.
pid_t PidIn(int fd) {
  std::string text;
  if (::lseek(fd, 0, SEEK_SET) < 0 || !ReadToEnd(fd, text)) return 0;
  pid_t pid = 0;
  const char* end = text.data() + text.size();
  while (end > text.data() && (end[-1] == '\n' || end[-1] == ' ')) --end;
  auto [stop, ec] = std::from_chars(text.data(), end, pid);
  return ec == std::errc() && stop == end ? pid : 0;
}

}  // namespace

FileLock::Result FileLock::TryLock(const std::filesystem::path& file, pid_t* holder,
                                   std::string* error, OwnCheck* refused) {
  fd_.Reset();
  OwnCheck check = MakeOwnFolder(file.parent_path());
  UniqueFd fd;
  if (check) fd = OpenOwnFile(file, O_RDWR | O_CREAT, &check);
  if (!fd) {
    if (error)
      *error = check.fault == OwnFault::kSystem ? std::strerror(check.error)
                                                 : check.path.string() + ": not the program's own";
    if (refused) *refused = check;
    return Result::kFailed;
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      if (holder) *holder = PidIn(fd.get());
      return Result::kBusy;
    }
    if (error) *error = std::strerror(errno);
    return Result::kFailed;
  }
  // who holds it, for the refusal of the next taker; the lock holds without it
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) == 0) (void)WriteAllAt(fd.get(), pid.data(), pid.size(), 0);
  fd_ = std::move(fd);
  return Result::kTaken;
}

}  // namespace zelfw
