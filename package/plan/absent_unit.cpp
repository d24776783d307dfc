/*
 * Stands in for the remote API when there is no unit. A failing call stores its code through Fail
 * and returns the failure value its own signature calls for: 0, an invalid handle or the code
 * itself. GetLastError then reports the latest code, since no call resets it.
 */
#include "package/plan/absent_unit.h"

namespace zelfw {
namespace {

class AbsentUnitApi : public RemoteApi {
 public:
  long OpenConnection(const char*, long* status) override {
    if (status) *status = static_cast<long>(kErrorNotConnected);
    return Fail(kErrorNotConnected);
  }
  void CloseConnection() override {}
  // Shutting down succeeds and leaves last_error_ as it was.
  long RapiUninit() override { return 0; }

  Handle CreateFileW(const std::string&, uint32_t, uint32_t, uint32_t, uint32_t) override {
    // Not found instead of not connected, so that a caller takes the file as absent and not the
    // link as broken.
    Fail(kErrorFileNotFound);
    return kInvalidHandle;
  }
  int ReadFile(Handle, void*, uint32_t, uint32_t* done) override {
    // The count is zeroed too, for callers that look at it after a failure.
    if (done) *done = 0;
    Fail(kErrorInvalidHandle);
    return 0;
  }
  int WriteFile(Handle, const void*, uint32_t, uint32_t* done) override {
    if (done) *done = 0;
    Fail(kErrorInvalidHandle);
    return 0;
  }
  int CloseHandle(Handle) override {
    Fail(kErrorInvalidHandle);
    return 0;
  }
  uint32_t GetFileSize(Handle, uint32_t*) override {
    Fail(kErrorInvalidHandle);
    // The Win32 failure value for a size; the high part is left unwritten.
    return 0xFFFFFFFFu;
  }
  uint32_t GetFileAttributesW(const std::string&) override {
    Fail(kErrorFileNotFound);
    return kInvalidFileAttributes;
  }
  int SetFileAttributesW(const std::string&, uint32_t) override {
    Fail(kErrorFileNotFound);
    return 0;
  }
  int DeleteFileW(const std::string&) override {
    Fail(kErrorFileNotFound);
    return 0;
  }
  int MoveFileW(const std::string&, const std::string&) override {
    Fail(kErrorFileNotFound);
    return 0;
  }
  int CreateDirectoryW(const std::string&) override {
    Fail(kErrorNotConnected);
    return 0;
  }
  int GetDiskFreeSpaceExW(const std::string&, uint64_t*, uint64_t*, uint64_t*) override {
    // The three size outputs stay untouched, so a caller must check the result before using them.
    Fail(kErrorNotConnected);
    return 0;
  }
  long RegOpenKeyExW(RegKey, const std::string&, RegKey*) override {
    // Registry calls return the error code itself, not 0 for failure as the file calls do.
    return Fail(kErrorNotConnected);
  }
  long RegQueryValueExW(RegKey, const std::string&, uint32_t*, uint8_t*, uint32_t*) override {
    return Fail(kErrorNotConnected);
  }
  long RegSetValueExW(RegKey, const std::string&, uint32_t, const uint8_t*, uint32_t) override {
    return Fail(kErrorNotConnected);
  }
  long RegCloseKey(RegKey) override { return Fail(kErrorInvalidHandle); }
  int Invoke(const std::string&, const std::string&, uint32_t, const uint8_t*, uint32_t* out_size,
             uint8_t** out) override {
    // Size and pointer are cleared together, so no stale answer is read or freed.
    if (out_size) *out_size = 0;
    if (out) *out = nullptr;
    return static_cast<int>(Fail(kErrorNotConnected));
  }
  uint32_t GetLastError() override { return last_error_; }

 private:
  long Fail(uint32_t error) {
    last_error_ = error;
    return static_cast<long>(error);
  }
  uint32_t last_error_ = kErrorSuccess;
};

}  // namespace

std::unique_ptr<RemoteApi> MakeAbsentUnitApi() { return std::make_unique<AbsentUnitApi>(); }

}  // namespace zelfw
