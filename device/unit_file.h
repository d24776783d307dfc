#pragma once
// A handle on a file of the unit, closed when its holder goes away.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "device/api/remote_api.h"

namespace zelfw {

class UnitHandle {
 public:
  UnitHandle(RemoteApi& api, Handle handle) : api_(&api), handle_(handle) {}
  UnitHandle(UnitHandle&& o) noexcept;
  UnitHandle& operator=(UnitHandle&&) = delete;
  UnitHandle(const UnitHandle&) = delete;
  UnitHandle& operator=(const UnitHandle&) = delete;
  ~UnitHandle() { Close(); }

  // The link answers -1 for a failed open; some of its versions answer 0.
  bool valid() const { return handle_ != kInvalidHandle && handle_ != 0; }
  Handle get() const { return handle_; }
  void Close();
  // Gives up the handle without closing it.
  Handle Release() { return std::exchange(handle_, kInvalidHandle); }

 private:
  RemoteApi* api_;
  Handle handle_;
};

// Opens a unit file for reading (read, share-read, open-existing).
UnitHandle OpenUnitFileForRead(RemoteApi& api, const std::string& path);

// True when the unit file can be opened for reading; *size then holds its
// size in bytes.
bool ProbeUnitFile(RemoteApi& api, const std::string& path, uint64_t* size = nullptr);

// True for the errors that mean "no such file" (2, 3). After a failed probe,
// any other error means the file may well exist but could not be reached.
inline bool IsMissingFileError(uint32_t error) {
  return error == kErrorFileNotFound || error == kErrorPathNotFound;
}

// Size of an open unit file, 64-bit; nothing when it could not be read.
std::optional<uint64_t> UnitFileSize(RemoteApi& api, Handle handle);

}  // namespace zelfw
