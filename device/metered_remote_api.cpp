#include "device/metered_remote_api.h"

#include "platform/base/clock.h"
#include "platform/output/time_remaining.h"

namespace zelfw {
namespace {

class MeteredRemoteApi : public RemoteApi {
 public:
  explicit MeteredRemoteApi(std::unique_ptr<RemoteApi> api) : api_(std::move(api)) {}

  template <typename F>
  auto Timed(F&& call) {
    const uint32_t start = GetClock().TickMs();
    auto result = call();
    NoteRemoteCallTime(start, GetClock().TickMs(), 0, 0);
    return result;
  }

  // the link's own calls cost no round trip worth pricing
  long OpenConnection(const char* name, long* status) override { return api_->OpenConnection(name, status); }
  void CloseConnection() override { api_->CloseConnection(); }
  long RapiUninit() override { return api_->RapiUninit(); }
  uint32_t GetLastError() override { return api_->GetLastError(); }

  Handle CreateFileW(const std::string& path, uint32_t access, uint32_t share, uint32_t creation,
                     uint32_t flags) override {
    return Timed([&] { return api_->CreateFileW(path, access, share, creation, flags); });
  }
  int ReadFile(Handle h, void* buffer, uint32_t count, uint32_t* done) override {
    const uint32_t start = GetClock().TickMs();
    const int ok = api_->ReadFile(h, buffer, count, done);
    NoteRemoteCallTime(start, GetClock().TickMs(), 0, done ? *done : 0);
    return ok;
  }
  int WriteFile(Handle h, const void* buffer, uint32_t count, uint32_t* done) override {
    const uint32_t start = GetClock().TickMs();
    const int ok = api_->WriteFile(h, buffer, count, done);
    NoteRemoteCallTime(start, GetClock().TickMs(), done ? *done : 0, 0);
    return ok;
  }
  int CloseHandle(Handle h) override { return Timed([&] { return api_->CloseHandle(h); }); }
  uint32_t GetFileSize(Handle h, uint32_t* high) override { return Timed([&] { return api_->GetFileSize(h, high); }); }
  uint32_t GetFileAttributesW(const std::string& path) override {
    return Timed([&] { return api_->GetFileAttributesW(path); });
  }
  int SetFileAttributesW(const std::string& path, uint32_t attributes) override {
    return Timed([&] { return api_->SetFileAttributesW(path, attributes); });
  }
  int DeleteFileW(const std::string& path) override { return Timed([&] { return api_->DeleteFileW(path); }); }
  int MoveFileW(const std::string& from, const std::string& to) override {
    return Timed([&] { return api_->MoveFileW(from, to); });
  }
  int CreateDirectoryW(const std::string& path) override { return Timed([&] { return api_->CreateDirectoryW(path); }); }
  int GetDiskFreeSpaceExW(const std::string& volume, uint64_t* free_to_caller, uint64_t* total,
                          uint64_t* total_free) override {
    return Timed([&] { return api_->GetDiskFreeSpaceExW(volume, free_to_caller, total, total_free); });
  }
  long RegOpenKeyExW(RegKey root, const std::string& subkey, RegKey* out) override {
    return Timed([&] { return api_->RegOpenKeyExW(root, subkey, out); });
  }
  long RegQueryValueExW(RegKey key, const std::string& name, uint32_t* type, uint8_t* data,
                        uint32_t* size) override {
    return Timed([&] { return api_->RegQueryValueExW(key, name, type, data, size); });
  }
  long RegSetValueExW(RegKey key, const std::string& name, uint32_t type, const uint8_t* data,
                      uint32_t size) override {
    return Timed([&] { return api_->RegSetValueExW(key, name, type, data, size); });
  }
  long RegCloseKey(RegKey key) override { return Timed([&] { return api_->RegCloseKey(key); }); }
  int Invoke(const std::string& library, const std::string& function, uint32_t in_size, const uint8_t* in,
             uint32_t* out_size, uint8_t** out) override {
    const uint32_t start = GetClock().TickMs();
    const int result = api_->Invoke(library, function, in_size, in, out_size, out);
    NoteRemoteCallTime(start, GetClock().TickMs(), in_size, out_size ? *out_size : 0);
    return result;
  }

 private:
  std::unique_ptr<RemoteApi> api_;
};

}  // namespace

std::unique_ptr<RemoteApi> MeterRemoteApi(std::unique_ptr<RemoteApi> api) {
  return std::make_unique<MeteredRemoteApi>(std::move(api));
}

}  // namespace zelfw
