#include "device/pc_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "device/api/remote_api.h"
#include "platform/io/regular_file.h"

namespace zelfw {
namespace {

struct ErrnoCode {
  int err;
  uint32_t code;
};

// Several errno values may share a code: a full disk and a spent quota both read as disk full.
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, kErrorFileNotFound},   {ENOTDIR, kErrorPathNotFound},
    {EACCES, kErrorAccessDenied},   {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},   {EROFS, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},   {ENOMEM, kErrorNotEnoughMemory},
    {EBUSY, kErrorSharingViolation}, {EEXIST, kErrorFileExists},
    {EINVAL, kErrorInvalidParameter}, {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},       {ENAMETOOLONG, 206},  // ERROR_FILENAME_EXCED_RANGE
    {EIO, 1117},                    // ERROR_IO_DEVICE
};

constexpr uint32_t kErrorGenFailure = 31;

}  // namespace

uint32_t Win32ErrorFromErrno(int err) {
  for (const ErrnoCode& e : kErrnoCodes)
    if (e.err == err) return e.code;
  // An errno outside the table, such as EPIPE, comes out as 31.
  return kErrorGenFailure;
}

PcFile PcFile::OpenForRead(const std::string& path, uint32_t* error) {
  // a FIFO is never waited on, and a device (a link to /dev/zero) never
  // counts as a file of 0 bytes that then sends without end: only a
  // regular file is opened, like a folder the rest is access denied
  UniqueFd fd = OpenRegularFileForRead(path);
  if (!fd) {
    *error = errno == EINVAL || errno == EISDIR ? kErrorAccessDenied : Win32ErrorFromErrno(errno);
    return {};
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return PcFile(fd.Release());
}

PcFile PcFile::CreateForWrite(const std::string& path, uint32_t* error) {
  // the names written are the program's own temporary names: a link planted
  // under one is refused, never written through
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = Win32ErrorFromErrno(errno);
    return {};
  }
  return PcFile(fd);
}

uint64_t PcFile::Size() const {
  struct stat st {};
  // An empty file also gives 0, so 0 alone does not prove a failure.
  if (!fd_ || ::fstat(fd_.get(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool PcFile::Read(void* buffer, uint32_t size, uint32_t* done, uint32_t* error) {
  *done = 0;
  ssize_t n;
  // A signal that arrives before any byte has moved gives EINTR; the call is repeated instead of
  // failing the copy.
  do {
    n = ::read(fd_.get(), buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *error = Win32ErrorFromErrno(errno);
    return false;
  }
  *done = static_cast<uint32_t>(n);
  return true;
}

bool PcFile::Write(const void* buffer, uint32_t size, uint32_t* done, uint32_t* error) {
  *done = 0;
  ssize_t n;
  do {
    // May take only part: if 40000 of 98304 bytes go out, the caller still has 58304 to send.
    n = ::write(fd_.get(), buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *error = Win32ErrorFromErrno(errno);
    return false;
  }
  *done = static_cast<uint32_t>(n);
  return true;
}

bool PcFile::Close(uint32_t* error) {
  // EINTR counts as closed: Linux has already released the descriptor, and a second close could
  // hit another file's.
  if (!fd_.Close() && errno != EINTR) {
    *error = Win32ErrorFromErrno(errno);
    return false;
  }
  return true;
}

void DeletePcFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace zelfw
