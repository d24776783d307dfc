#pragma once
// A remote API that forwards to another (the simulated unit), records the
// calls by name and path, and lets a test answer some calls itself: the
// replies of a link that misbehaves in ways the simulator does not offer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/api/remote_api.h"

namespace zelfw::testing {

class ApiSpy : public RemoteApi {
 public:
  struct Hooks {
    // Answer a CreateFileW with a failure: return the error code, or nullopt
    // to let the unit answer.
    std::function<std::optional<uint32_t>(const std::string& path, uint32_t access,
                                          uint32_t creation)>
        create;
    // Answer the nth WriteFile (from 1): {result, bytes done}, or nullopt.
    std::function<std::optional<std::pair<int, uint32_t>>(int nth, uint32_t count)> write;
    // How many of the bytes of a WriteFile the unit takes (a link that
    // takes only part of a block); all when unset.
    std::function<uint32_t(uint32_t count)> take;
    // Remote operations seen, counted as the unit counts them for its faults
    // (everything but the link's own open and close).
    uint64_t operations = 0;
  };

  ApiSpy(std::unique_ptr<RemoteApi> inner, std::shared_ptr<Hooks> hooks,
         std::shared_ptr<std::vector<std::string>> calls)
      : inner_(std::move(inner)), hooks_(std::move(hooks)), calls_(std::move(calls)) {}

  long OpenConnection(const char* name, long* status) override {
    return inner_->OpenConnection(name, status);
  }
  void CloseConnection() override { inner_->CloseConnection(); }
  long RapiUninit() override { return inner_->RapiUninit(); }

  Handle CreateFileW(const std::string& path, uint32_t access, uint32_t share, uint32_t creation,
                     uint32_t flags) override {
    Record("CreateFileW " + path);
    if (hooks_->create) {
      if (auto error = hooks_->create(path, access, creation)) {
        ++hooks_->operations;
        last_error_ = *error;
        return kInvalidHandle;
      }
    }
    return Forward(inner_->CreateFileW(path, access, share, creation, flags));
  }
  int ReadFile(Handle h, void* buffer, uint32_t count, uint32_t* done) override {
    return Forward(inner_->ReadFile(h, buffer, count, done));
  }
  int WriteFile(Handle h, const void* buffer, uint32_t count, uint32_t* done) override {
    ++writes_;
    if (hooks_->write) {
      if (auto answer = hooks_->write(writes_, count)) {
        ++hooks_->operations;
        *done = answer->second;
        last_error_ = answer->first ? 0u : uint32_t{kErrorDiskFull};
        return answer->first;
      }
    }
    if (hooks_->take) count = hooks_->take(count);
    return Forward(inner_->WriteFile(h, buffer, count, done));
  }
  int CloseHandle(Handle h) override { return Forward(inner_->CloseHandle(h)); }
  uint32_t GetFileSize(Handle h, uint32_t* high) override {
    return Forward(inner_->GetFileSize(h, high));
  }
  uint32_t GetFileAttributesW(const std::string& path) override {
    return Forward(inner_->GetFileAttributesW(path));
  }
  int SetFileAttributesW(const std::string& path, uint32_t attributes) override {
    return Forward(inner_->SetFileAttributesW(path, attributes));
  }
  int DeleteFileW(const std::string& path) override {
    Record("DeleteFileW " + path);
    return Forward(inner_->DeleteFileW(path));
  }
  int MoveFileW(const std::string& from, const std::string& to) override {
    Record("MoveFileW " + from + " " + to);
    return Forward(inner_->MoveFileW(from, to));
  }
  int CreateDirectoryW(const std::string& path) override {
    Record("CreateDirectoryW " + path);
    return Forward(inner_->CreateDirectoryW(path));
  }
  int GetDiskFreeSpaceExW(const std::string& volume, uint64_t* a, uint64_t* b,
                          uint64_t* c) override {
    return Forward(inner_->GetDiskFreeSpaceExW(volume, a, b, c));
  }
  long RegOpenKeyExW(RegKey root, const std::string& subkey, RegKey* out) override {
    return Forward(inner_->RegOpenKeyExW(root, subkey, out));
  }
  long RegQueryValueExW(RegKey key, const std::string& name, uint32_t* type, uint8_t* data,
                        uint32_t* size) override {
    return Forward(inner_->RegQueryValueExW(key, name, type, data, size));
  }
  long RegSetValueExW(RegKey key, const std::string& name, uint32_t type, const uint8_t* data,
                      uint32_t size) override {
    return Forward(inner_->RegSetValueExW(key, name, type, data, size));
  }
  long RegCloseKey(RegKey key) override { return Forward(inner_->RegCloseKey(key)); }
  int Invoke(const std::string& library, const std::string& function, uint32_t in_size,
             const uint8_t* in, uint32_t* out_size, uint8_t** out) override {
    Record("Invoke " + library + " " + function);
    return Forward(inner_->Invoke(library, function, in_size, in, out_size, out));
  }
  uint32_t GetLastError() override { return last_error_; }

 private:
  template <typename T>
  T Forward(T result) {
    ++hooks_->operations;
    last_error_ = inner_->GetLastError();
    return result;
  }
  void Record(std::string call) { calls_->push_back(std::move(call)); }

  std::unique_ptr<RemoteApi> inner_;
  std::shared_ptr<Hooks> hooks_;
  std::shared_ptr<std::vector<std::string>> calls_;
  int writes_ = 0;
  uint32_t last_error_ = 0;
};

}  // namespace zelfw::testing
