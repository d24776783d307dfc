#pragma once
// A remote API that passes every call on to another (the simulated unit),
// records what it sees and lets a test answer some calls itself: the replies
// of a link that misbehaves in ways the simulator does not offer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/api/remote_api.h"

namespace zelfw::testing {

struct InvokeRecord {
  std::string function;
  std::vector<uint8_t> in;
  uint32_t out_size = 0;
  int result = 0;
};

class SpyRemoteApi : public RemoteApi {
 public:
  // The test's answers and what the spy saw. Shared by every link made
  // through a spy, so that it outlives a reconnect.
  struct State {
    // Answers a CreateFileW with a failure: the error code, or nullopt to let
    // the unit answer.
    std::function<std::optional<uint32_t>(const std::string& path, uint32_t access,
                                          uint32_t creation)>
        create;
    // Answers the nth WriteFile of the link (from 1): {result, bytes done},
    // or nullopt.
    std::function<std::optional<std::pair<int, uint32_t>>(int nth, uint32_t count)> write;
    // How many of the bytes of a WriteFile the unit takes (a link that takes
    // only part of a block); all when unset.
    std::function<uint32_t(uint32_t count)> take;
    // How many bytes a ReadFile asks the unit for (a link that answers a read
    // in parts); what the caller asked when unset.
    std::function<uint32_t(uint32_t count)> give;
    // When set, GetDiskFreeSpaceExW reports these total free bytes.
    std::function<uint64_t(const std::string& volume)> free_space;
    // Called before a handler call goes to the unit.
    std::function<void(const InvokeRecord&)> before_invoke;
    // May replace the reply of a handler call that succeeded: set *out_size
    // and *out to a buffer the hook keeps.
    std::function<void(const InvokeRecord&, uint32_t* out_size, uint8_t** out)> after_invoke;

    // File opens, deletions, moves, new folders and handler calls, by name
    // and paths ("MoveFileW \a.tmp \HDD\a").
    std::vector<std::string> calls;
    std::vector<InvokeRecord> invokes;
    // Remote operations, counted as the unit counts them for its faults
    // (everything but the link's own open and close).
    uint64_t operations = 0;
    int open_connections = 0;
    int close_connections = 0;

    // The handler calls of one function, in order.
    std::vector<const InvokeRecord*> Invokes(const std::string& function) const;
  };

  SpyRemoteApi(std::unique_ptr<RemoteApi> inner, std::shared_ptr<State> state)
      : inner_(std::move(inner)), state_(std::move(state)) {}

  long OpenConnection(const char* name, long* status) override;
  void CloseConnection() override;
  long RapiUninit() override { return inner_->RapiUninit(); }

  Handle CreateFileW(const std::string& path, uint32_t access, uint32_t share, uint32_t creation,
                     uint32_t flags) override;
  int ReadFile(Handle h, void* buffer, uint32_t count, uint32_t* done) override {
    if (state_->give) count = state_->give(count);
    return Forward(inner_->ReadFile(h, buffer, count, done));
  }
  int WriteFile(Handle h, const void* buffer, uint32_t count, uint32_t* done) override;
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
  int GetDiskFreeSpaceExW(const std::string& volume, uint64_t* free_to_caller, uint64_t* total,
                          uint64_t* total_free) override;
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
             const uint8_t* in, uint32_t* out_size, uint8_t** out) override;
  uint32_t GetLastError() override { return last_error_; }

 private:
  // Counts an operation the unit answered and takes over its error code.
  template <typename T>
  T Forward(T result) {
    ++state_->operations;
    last_error_ = inner_->GetLastError();
    return result;
  }
  void Record(std::string call) { state_->calls.push_back(std::move(call)); }

  std::unique_ptr<RemoteApi> inner_;
  std::shared_ptr<State> state_;
  int writes_ = 0;
  uint32_t last_error_ = 0;
};

}  // namespace zelfw::testing
