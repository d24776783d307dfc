#pragma once
// Files on the PC side of a copy, opened and closed within one operation.
// Errors are reported as the Win32 codes the engine's texts carry.
#include <cstdint>
#include <string>

#include "platform/io/unique_fd.h"

namespace zelfw {

// The Win32 code closest to an errno value (ENOENT -> 2, EACCES -> 5, ...).
uint32_t Win32ErrorFromErrno(int err);

class PcFile {
 public:
  PcFile() = default;

  // An existing regular file for reading (a folder cannot be opened, as on
  // the unit's side). On failure the result is closed and *error is set.
  static PcFile OpenForRead(const std::string& path, uint32_t* error);
  // Creates or truncates a file for writing, mode 0644 for a new file.
  static PcFile CreateForWrite(const std::string& path, uint32_t* error);

  explicit operator bool() const { return static_cast<bool>(fd_); }
  // Size in bytes (64-bit); 0 when it cannot be told.
  uint64_t Size() const;
  // Reads up to size bytes; false on error (then *error is set). *done is
  // 0 at the end of the file.
  bool Read(void* buffer, uint32_t size, uint32_t* done, uint32_t* error);
  // Writes up to size bytes; *done may be less than size.
  bool Write(const void* buffer, uint32_t size, uint32_t* done, uint32_t* error);
  // Closes; false (with *error) when the last writes could not be stored.
  bool Close(uint32_t* error);

 private:
  explicit PcFile(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

// Removes a PC file; the result is not looked at by any caller.
void DeletePcFile(const std::string& path);

}  // namespace zelfw
