#include "platform/io/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "platform/io/file_io.h"

namespace zelfw {

UniqueFd OpenRegularFileForRead(const std::string& path, Links links) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer
  const int no_follow = links == Links::kRefuse ? O_NOFOLLOW : 0;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | no_follow));
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return {};
  }
  return fd;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ReadFileResult ReadRegularFile(const std::string& path, size_t max_bytes, std::string& bytes) {
  bytes.clear();
  UniqueFd fd = OpenRegularFileForRead(path);
  if (!fd) return errno == EINVAL || errno == EISDIR ? ReadFileResult::kNotRegular : ReadFileResult::kFailed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ReadFileResult::kFailed;
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return ReadFileResult::kTooLarge;
  bytes.reserve(static_cast<size_t>(st.st_size));
  // the file may grow while it is read: no more than the bound is taken
  char block[65536];
  for (;;) {
    size_t got = 0;
    // one byte past the bound tells a file that is too large
    const size_t room = max_bytes - bytes.size();
    const size_t want = room >= sizeof block ? sizeof block : room + 1;
    if (!ReadAll(fd.get(), block, want, &got)) return ReadFileResult::kFailed;
    bytes.append(block, got);
    if (bytes.size() > max_bytes) {
      bytes.clear();
      return ReadFileResult::kTooLarge;
    }
    if (got < want) return ReadFileResult::kRead;
  }
}

}  // namespace zelfw
