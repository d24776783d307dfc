#include "device/unit_file.h"

#include <optional>
#include <utility>

namespace zelfw {

UnitHandle::UnitHandle(UnitHandle&& o) noexcept
    : api_(o.api_), handle_(std::exchange(o.handle_, kInvalidHandle)) {}

void UnitHandle::Close() {
  if (valid()) api_->CloseHandle(handle_);
  handle_ = kInvalidHandle;
}

UnitHandle OpenUnitFileForRead(RemoteApi& api, const std::string& path) {
  return UnitHandle(api, api.CreateFileW(path, kGenericRead, kFileShareRead, kOpenExisting, 0));
}

std::optional<uint64_t> UnitFileSize(RemoteApi& api, Handle handle) {
  uint32_t high = 0;
  uint32_t low = api.GetFileSize(handle, &high);
  if (low == 0xFFFFFFFFu && high == 0 && api.GetLastError() != 0) return std::nullopt;
  return static_cast<uint64_t>(high) << 32 | low;
}

bool ProbeUnitFile(RemoteApi& api, const std::string& path, uint64_t* size) {
  UnitHandle file = OpenUnitFileForRead(api, path);
  if (!file.valid()) return false;
  if (!size) return true;
  // a size that could not be read is no size: the file was not reached
  // (never "missing", whatever the close leaves as the last error)
  const std::optional<uint64_t> read = UnitFileSize(api, file.get());
  if (!read) return false;
  *size = *read;
  return true;
}

}  // namespace zelfw
