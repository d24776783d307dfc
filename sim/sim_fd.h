#pragma once
// An owned POSIX file descriptor.
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include <utility>

namespace zelfw::sim {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Reads or writes all of count bytes at offset, retrying short transfers;
// false on an error. A read may stop early at the end of the file: *done
// tells how far it got.
bool ReadAt(int fd, void* buffer, size_t count, uint64_t offset, size_t* done);
bool WriteAt(int fd, const void* buffer, size_t count, uint64_t offset);

}  // namespace zelfw::sim
