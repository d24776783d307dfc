#include "platform/formats/ini/ini_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "platform/base/undo_guard.h"

namespace zelfw::ini {
namespace {

namespace fs = std::filesystem;

std::string Describe(const char* what, const fs::path& path, int err) {
  return fmt::format("cannot {} INI file {}: {}", what, path.string(), std::strerror(err));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

fs::path ResolveLinks(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  fs::path target = fs::weakly_canonical(path, ec);
  return ec ? path : target;
}

// A new file beside `target` (mode 0666 less the umask); -1 on failure.
int CreateSibling(const fs::path& target, fs::path& created) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    created = target;
    created += fmt::format(".{:08x}.new", random());
    int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

ReadResult ReadWholeFile(const fs::path& path, std::string& bytes, std::string& error) {
  bytes.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return ReadResult::kMissing;
    error = Describe("read", path, errno);
    return ReadResult::kFailed;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Describe("read", path, errno);
      return ReadResult::kFailed;
    }
    if (n == 0) return ReadResult::kRead;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

bool ReplaceFile(const fs::path& path, const std::string& bytes, std::string& error) {
  fs::path target = ResolveLinks(path);
  fs::path temp;
  Fd fd(CreateSibling(target, temp));
  if (fd.get() < 0) {
    error = Describe("write", path, errno);
    return false;
  }
  // the temporary file goes unless the rename took it
  UndoGuard remove_temp([&temp] { ::unlink(temp.c_str()); });
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) {
    ::fchmod(fd.get(), old.st_mode & 07777);
    // keeps the owner when root edits a user's file; harmless failure otherwise
    [[maybe_unused]] int ignored = ::fchown(fd.get(), old.st_uid, old.st_gid);
  }
  if (!WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0 ||
      ::rename(temp.c_str(), target.c_str()) != 0) {
    error = Describe("write", path, errno);
    return false;
  }
  remove_temp.Commit();
  return true;
}

}  // namespace zelfw::ini
