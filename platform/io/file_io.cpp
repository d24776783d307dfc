/*
 * Loops over read, write, pread and pwrite until a whole buffer is through, and uses this to
 * replace a file by way of a temporary beside it. AtomicReplace depends on its order: create the
 * temporary, take over rights, let the callback write, sync, close, rename, sync the folder.
 * Leaving at a step before the rename runs the guard that unlinks the temporary. Errors travel in
 * errno, which LastError has to read before another system call can change it.
 */
#include "platform/io/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/base/undo_guard.h"
#include "platform/io/unique_fd.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

std::error_code LastError() {
  // a failure that left errno clear still has to read as one
  return {errno != 0 ? errno : EIO, std::generic_category()};
}

// Sets `temp` to the path it tries, because the caller needs that name for the rename and the
// cleanup. Appending to the target's own path keeps both in one folder, as rename cannot cross
// file systems.
UniqueFd CreateTemp(const fs::path& target, const ReplaceOptions& options, fs::path& temp) {
  std::string suffix(options.temp_suffix);
  if (suffix.find('X') == std::string::npos) {
    temp = target;
    temp += suffix;
    return UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode));
  }
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = suffix;
    for (char& c : name)
      if (c == 'X') c = "0123456789abcdef"[random() & 0xF];
    temp = target;
    temp += name;
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode));
    // Only a name collision is worth another random name; an error such as a missing folder would
    // come back on each attempt.
    if (fd || errno != EEXIST) return fd;
  }
  return {};
}

void TakeOverModeAndOwner(int fd, const fs::path& target) {
  struct stat old {};
  // Without an old file the temporary keeps the mode it was created with.
  if (::stat(target.c_str(), &old) != 0) return;
  ::fchmod(fd, old.st_mode & 07777);
  // only root may give a file away; anyone else keeps the file as theirs
  [[maybe_unused]] int ignored = ::fchown(fd, old.st_uid, old.st_gid);
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes taken from a non-empty buffer counts as a failure, otherwise the loop could spin
    // without progress.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* buffer, size_t size, size_t* done) {
  auto* p = static_cast<char*>(buffer);
  *done = 0;
  while (*done < size) {
    ssize_t n = ::read(fd, p + *done, size - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of file is still a success, so a caller that needs all of `size` must compare it with
    // *done.
    if (n == 0) break;
    *done += static_cast<size_t>(n);
  }
  return true;
}

// On a false result `bytes` keeps whatever was appended before the error.
bool ReadToEnd(int fd, std::string& bytes) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

bool ReadAllAt(int fd, void* buffer, size_t size, uint64_t offset, size_t* done) {
  auto* p = static_cast<char*>(buffer);
  *done = 0;
  while (*done < size) {
    // With offset 1000 and size 500, a first read of 200 bytes makes the next one ask for 300 at
    // 1200.
    ssize_t n = ::pread(fd, p + *done, size - *done, static_cast<off_t>(offset + *done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset) {
  const auto* p = static_cast<const char*>(data);
  size_t written = 0;
  while (written < size) {
    ssize_t n = ::pwrite(fd, p + written, size - written, static_cast<off_t>(offset + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

std::error_code SyncFolder(const fs::path& folder) {
  // The parent path of a bare file name is empty and means the current folder.
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) return LastError();
  return {};
}

std::error_code RenameDurably(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return LastError();
  return SyncFolder(to.parent_path());
}

std::error_code AtomicReplace(const fs::path& target, const FileWriter& write, const ReplaceOptions& options) {
  fs::path temp;
  UniqueFd fd = CreateTemp(target, options, temp);
  if (!fd) return LastError();
  // the temporary goes unless the rename took it
  UndoGuard remove_temp([&temp] { ::unlink(temp.c_str()); });
  if (options.keep_mode_and_owner) TakeOverModeAndOwner(fd.get(), target);
  // Clears what earlier calls left behind, so a callback that fails without setting errno is
  // reported as EIO and not as an unrelated error.
  errno = 0;
  if (!write(fd.get())) return LastError();
  if (options.durability != Durability::kNone && ::fsync(fd.get()) != 0) return LastError();
  // Closing comes before the rename so that a late write error still leaves the old target in
  // place.
  if (!fd.Close()) return LastError();
  if (::rename(temp.c_str(), target.c_str()) != 0) return LastError();
  remove_temp.Commit();
  // The target is already the new file here; an error concerns only whether the rename outlasts a
  // crash.
  if (options.durability == Durability::kFileAndFolder) return SyncFolder(target.parent_path());
  return {};
}

std::error_code AtomicReplace(const fs::path& target, std::string_view bytes, const ReplaceOptions& options) {
  return AtomicReplace(target, [bytes](int fd) { return WriteAll(fd, bytes); }, options);
}

}  // namespace zelfw
