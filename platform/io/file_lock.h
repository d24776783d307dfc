#pragma once
// An exclusive advisory lock on a file (flock), held while its owner lives.
// The holder writes its process id into the file, so that a program that
// finds the lock taken can say who holds it. The lock goes with the process:
// a killed holder frees it at once and leaves no stale lock behind.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/io/own_files.h"
#include "platform/io/unique_fd.h"

namespace zelfw {

class FileLock {
 public:
  enum class Result {
    kTaken,   // this object holds the lock now
    kBusy,    // another open of the file holds it; *holder is its pid (0: not yet written)
    kFailed,  // the file could not be made or opened; *error is the system's message
  };

  // Tries once, without waiting. The lock file and its folder are the
  // program's own (see MakeOwnFolder, OpenOwnFile): the folder is made when
  // missing, and a link, another user's file or a folder others may write
  // to is refused (kFailed, with *refused saying which) rather than written.
  Result TryLock(const std::filesystem::path& file, pid_t* holder, std::string* error,
                 OwnCheck* refused = nullptr);
  bool held() const { return static_cast<bool>(fd_); }
  // Frees the lock; the file stays (removing it would race with a new taker).
  void Unlock() { fd_.Reset(); }

 private:
  UniqueFd fd_;
};

}  // namespace zelfw
