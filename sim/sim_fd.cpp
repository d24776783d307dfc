/*
 * Moves whole buffers to and from a file at explicit offsets, repeating pread and pwrite until the
 * count is met, so the descriptor's own position is neither used nor changed.
 */
#include "sim/sim_fd.h"

#include <cerrno>
#include <cstdint>

namespace zelfw::sim {

bool ReadAt(int fd, void* buffer, size_t count, uint64_t offset, size_t* done) {
  auto* p = static_cast<char*>(buffer);
  *done = 0;
  while (*done < count) {
    ssize_t n = ::pread(fd, p + *done, count - *done, static_cast<off_t>(offset + *done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) {
  const auto* p = static_cast<const char*>(buffer);
  size_t written = 0;
  while (written < count) {
    ssize_t n = ::pwrite(fd, p + written, count - written, static_cast<off_t>(offset + written));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure too, since repeating a write that makes no progress could
    // loop forever.
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace zelfw::sim
