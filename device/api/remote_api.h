#pragma once
// The remote device API: the one channel to the unit. The operations and
// their Win32-style results are what every caller relies on; an
// implementation may be a real link or the simulated unit kept in a folder.
//
// Header-only and apart from the link's code, so that an implementation (the
// simulated unit) depends on this interface alone.
#include <cstdint>
#include <memory>
#include <string>

namespace zelfw {

using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;
using RegKey = std::uintptr_t;
inline constexpr RegKey kHKeyLocalMachine = 0x80000002u;

// Win32 values the callers pass.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kFileShareRead = 1;
inline constexpr uint32_t kCreateNew = 1;
inline constexpr uint32_t kCreateAlways = 2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kOpenAlways = 4;
inline constexpr uint32_t kFileAttributeReadOnly = 1;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegSz = 1;

// GetLastError codes the link reports.
enum : uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorCrc = 23,
  kErrorSharingViolation = 32,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorDiskFull = 112,
  kErrorModNotFound = 126,
  kErrorProcNotFound = 127,
  kErrorAlreadyExists = 183,
  kErrorIoPending = 997,
  kErrorNotConnected = 1167,  // ERROR_DEVICE_NOT_CONNECTED
};

// Unit paths are UTF-8 with backslashes, absolute ("\HDD\APP\Unit.xml").
class RemoteApi {
 public:
  virtual ~RemoteApi() = default;

  // The USB link. status is set to 0 when linked.
  virtual long OpenConnection(const char* name, long* status) = 0;
  virtual void CloseConnection() = 0;
  virtual long RapiUninit() = 0;

  // Files. Returns kInvalidHandle on failure.
  virtual Handle CreateFileW(const std::string& path, uint32_t access, uint32_t share,
                             uint32_t creation, uint32_t flags) = 0;
  // Non-zero on success.
  virtual int ReadFile(Handle h, void* buffer, uint32_t count, uint32_t* done) = 0;
  virtual int WriteFile(Handle h, const void* buffer, uint32_t count, uint32_t* done) = 0;
  virtual int CloseHandle(Handle h) = 0;
  // Low 32 bits of the size; the high 32 bits go to *high when given.
  // 0xFFFFFFFF with GetLastError() != 0 on failure.
  virtual uint32_t GetFileSize(Handle h, uint32_t* high) = 0;
  // kInvalidFileAttributes when the file is absent.
  virtual uint32_t GetFileAttributesW(const std::string& path) = 0;
  virtual int SetFileAttributesW(const std::string& path, uint32_t attributes) = 0;
  virtual int DeleteFileW(const std::string& path) = 0;
  // Exactly 1 on success. Fails when the target exists.
  virtual int MoveFileW(const std::string& from, const std::string& to) = 0;
  virtual int CreateDirectoryW(const std::string& path) = 0;
  // Exactly 1 on success. volume is "\HDD" or "\".
  virtual int GetDiskFreeSpaceExW(const std::string& volume, uint64_t* free_to_caller,
                                  uint64_t* total, uint64_t* total_free) = 0;

  // Registry. 0 on success, else a Win32 error code.
  virtual long RegOpenKeyExW(RegKey root, const std::string& subkey, RegKey* out) = 0;
  virtual long RegQueryValueExW(RegKey key, const std::string& name, uint32_t* type,
                                uint8_t* data, uint32_t* size) = 0;
  virtual long RegSetValueExW(RegKey key, const std::string& name, uint32_t type,
                              const uint8_t* data, uint32_t size) = 0;
  virtual long RegCloseKey(RegKey key) = 0;

  // Calls a function of a library on the unit. 0 on success. The output
  // buffer belongs to the implementation and stays valid until the next
  // Invoke; callers never release it.
  virtual int Invoke(const std::string& library, const std::string& function, uint32_t in_size,
                     const uint8_t* in, uint32_t* out_size, uint8_t** out) = 0;

  // Win32 error code of the last remote call.
  virtual uint32_t GetLastError() = 0;
};

}  // namespace zelfw
