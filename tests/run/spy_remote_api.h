/*
 * Sits between the code under test and a simulated unit: each remote call is handed to the inner
 * API, and its result comes back unchanged unless a hook steps in. Handler calls get the fullest
 * treatment, passing through before_invoke, the unit and, on success, after_invoke before they are
 * recorded. Free-space queries can have their total replaced, which lets a test stage a full or a
 * huge disk. Hooks and counters are public plain members, so a test sets them before the call it
 * wants to influence and reads them afterwards.
 */
#pragma once
// A remote API that passes every call on to a simulated unit and records the
// handler calls, with hooks to change a reply or the PC side in between.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/api/remote_api.h"

namespace zelfw::testing {

// The result and reply size are filled in after the call, so before_invoke sees both as zero.
struct InvokeRecord {
  std::string function;
  // A copy of the request, still readable after the caller has freed its buffer.
  std::vector<uint8_t> in;
  uint32_t out_size = 0;
  int result = 0;
};

// Owns the inner API. The wrapper owns the spy in turn, so a test's raw pointer to it lasts only
// as long as the wrapper keeps the link object.
class SpyRemoteApi : public RemoteApi {
 public:
  explicit SpyRemoteApi(std::unique_ptr<RemoteApi> inner) : inner_(std::move(inner)) {}

  // Called before a handler call goes to the unit.
  std::function<void(const InvokeRecord&)> before_invoke;
  // May replace the reply: set *out_size and *out to a buffer the hook keeps.
  std::function<void(const InvokeRecord&, uint32_t* out_size, uint8_t** out)> after_invoke;
  // In order of completion. A call that throws, from a hook or from the unit, leaves no entry.
  std::vector<InvokeRecord> invokes;
  int disk_free_calls = 0;
  int open_connections = 0;
  int close_connections = 0;
  // When set, GetDiskFreeSpaceExW reports these total free bytes.
  std::function<uint64_t(const std::string& volume)> free_space;

  long OpenConnection(const char* name, long* status) override {
    // Counted before the call goes on, so failed attempts count too.
    ++open_connections;
    return inner_->OpenConnection(name, status);
  }
  void CloseConnection() override {
    ++close_connections;
    inner_->CloseConnection();
  }
  long RapiUninit() override { return inner_->RapiUninit(); }
  Handle CreateFileW(const std::string& path, uint32_t access, uint32_t share, uint32_t creation,
                     uint32_t flags) override {
    return inner_->CreateFileW(path, access, share, creation, flags);
  }
  int ReadFile(Handle h, void* buffer, uint32_t count, uint32_t* done) override {
    return inner_->ReadFile(h, buffer, count, done);
  }
  int WriteFile(Handle h, const void* buffer, uint32_t count, uint32_t* done) override {
    return inner_->WriteFile(h, buffer, count, done);
  }
  int CloseHandle(Handle h) override { return inner_->CloseHandle(h); }
  uint32_t GetFileSize(Handle h, uint32_t* high) override { return inner_->GetFileSize(h, high); }
  uint32_t GetFileAttributesW(const std::string& path) override { return inner_->GetFileAttributesW(path); }
  int SetFileAttributesW(const std::string& path, uint32_t a) override { return inner_->SetFileAttributesW(path, a); }
  int DeleteFileW(const std::string& path) override { return inner_->DeleteFileW(path); }
  int MoveFileW(const std::string& from, const std::string& to) override { return inner_->MoveFileW(from, to); }
  int CreateDirectoryW(const std::string& path) override { return inner_->CreateDirectoryW(path); }
  int GetDiskFreeSpaceExW(const std::string& volume, uint64_t* free_to_caller, uint64_t* total,
                          uint64_t* total_free) override {
    ++disk_free_calls;
    int r = inner_->GetDiskFreeSpaceExW(volume, free_to_caller, total, total_free);
    // Replaces the total only after a successful query; the caller's share and the volume size
    // stay the unit's own. A hook that throws does so out of this call, which a test can use to
    // make a run fail in mid-query.
    if (r == 1 && free_space && total_free) *total_free = free_space(volume);
    return r;
  }
  long RegOpenKeyExW(RegKey root, const std::string& subkey, RegKey* out) override {
    return inner_->RegOpenKeyExW(root, subkey, out);
  }
  long RegQueryValueExW(RegKey key, const std::string& name, uint32_t* type, uint8_t* data,
                        uint32_t* size) override {
    return inner_->RegQueryValueExW(key, name, type, data, size);
  }
  long RegSetValueExW(RegKey key, const std::string& name, uint32_t type, const uint8_t* data,
                      uint32_t size) override {
    return inner_->RegSetValueExW(key, name, type, data, size);
  }
  long RegCloseKey(RegKey key) override { return inner_->RegCloseKey(key); }
  int Invoke(const std::string& library, const std::string& function, uint32_t in_size, const uint8_t* in,
             uint32_t* out_size, uint8_t** out) override {
    // A null request gives an empty vector whatever in_size says, since the end pointer then adds
    // zero.
    InvokeRecord record{function, std::vector<uint8_t>(in, in + (in ? in_size : 0))};
    if (before_invoke) before_invoke(record);
    record.result = inner_->Invoke(library, function, in_size, in, out_size, out);
    // Skipped when the call failed. The record passed here has its result but not yet its reply
    // size.
    if (record.result == 0 && after_invoke) after_invoke(record, out_size, out);
    // Read after the hook, so it is the size the caller will see, and zero when the caller passed
    // no size pointer.
    record.out_size = out_size ? *out_size : 0;
    const int result = record.result;
    invokes.push_back(std::move(record));
    return result;
  }
  uint32_t GetLastError() override { return inner_->GetLastError(); }

  // The pointers lead into invokes and go stale when a further handler call makes that vector
  // grow, so fetch them again after each run.
  std::vector<const InvokeRecord*> Calls(const std::string& function) const {
    std::vector<const InvokeRecord*> out;
    for (const auto& r : invokes)
      if (r.function == function) out.push_back(&r);
    return out;
  }

 private:
  std::unique_ptr<RemoteApi> inner_;
};

}  // namespace zelfw::testing
