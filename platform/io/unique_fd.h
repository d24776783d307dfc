#pragma once
// The owner of a POSIX file descriptor: closes it once, when the owner goes
// or is reset; moves, never copies. -1 stands for no descriptor.
#include <unistd.h>

#include <utility>

namespace zelfw {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Hands the descriptor over; the owner is left empty.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (its result unlooked-at) and takes `fd`.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now for a caller that must know: a delayed write error of some
  // file systems shows only here. False with errno set; empty either way.
  bool Close() {
    if (fd_ < 0) return true;
    return ::close(Release()) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace zelfw
