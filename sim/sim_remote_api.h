#pragma once
// The simulated unit as a remote-API implementation: the link, fault
// injection and the Win32 results, over the unit's file system, registry,
// shell and handler functions.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "device/api/remote_api.h"
#include "sim/sim_config.h"
#include "sim/sim_faults.h"
#include "sim/sim_fs.h"
#include "sim/sim_handlers.h"
#include "sim/sim_link_model.h"
#include "sim/sim_nand.h"
#include "sim/sim_registry.h"
#include "sim/sim_shell.h"

namespace zelfw::sim {

class SimRemoteApi : public RemoteApi {
 public:
  // Throws Error when the folder's files are malformed.
  SimRemoteApi(std::filesystem::path folder, SimUnitConfig config);
  ~SimRemoteApi() override;

  long OpenConnection(const char* name, long* status) override;
  void CloseConnection() override;
  long RapiUninit() override;

  Handle CreateFileW(const std::string& path, uint32_t access, uint32_t share, uint32_t creation,
                     uint32_t flags) override;
  int ReadFile(Handle h, void* buffer, uint32_t count, uint32_t* done) override;
  int WriteFile(Handle h, const void* buffer, uint32_t count, uint32_t* done) override;
  int CloseHandle(Handle h) override;
  uint32_t GetFileSize(Handle h, uint32_t* high) override;
  uint32_t GetFileAttributesW(const std::string& path) override;
  int SetFileAttributesW(const std::string& path, uint32_t attributes) override;
  int DeleteFileW(const std::string& path) override;
  int MoveFileW(const std::string& from, const std::string& to) override;
  int CreateDirectoryW(const std::string& path) override;
  int GetDiskFreeSpaceExW(const std::string& volume, uint64_t* free_to_caller, uint64_t* total,
                          uint64_t* total_free) override;

  long RegOpenKeyExW(RegKey root, const std::string& subkey, RegKey* out) override;
  long RegQueryValueExW(RegKey key, const std::string& name, uint32_t* type, uint8_t* data,
                        uint32_t* size) override;
  long RegSetValueExW(RegKey key, const std::string& name, uint32_t type, const uint8_t* data,
                      uint32_t size) override;
  long RegCloseKey(RegKey key) override;

  int Invoke(const std::string& library, const std::string& function, uint32_t in_size, const uint8_t* in,
             uint32_t* out_size, uint8_t** out) override;

  uint32_t GetLastError() override { return last_error_; }

 private:
  // Counts the call and decides whether it may run: false (with the error
  // set) when the link is down or a fault is due.
  bool Begin(SimOp op);
  // Records code as the call's result; true for 0.
  bool Finish(uint32_t code) {
    last_error_ = code;
    return code == 0;
  }
  long RegResult(uint32_t code) {
    last_error_ = code;
    return static_cast<long>(code);
  }
  void LinkDown();
  const std::string* KeyPath(RegKey key) const;
  bool KeyVisible(const std::string& path) const;

  std::filesystem::path folder_;
  SimUnitConfig config_;
  SimFileSystem fs_;
  SimRegistry registry_;
  SimShell shell_;
  SimFaults faults_;
  SimNand nand_;
  SimLinkModel link_model_;
  SimUnitContext unit_;

  bool linked_ = false;
  uint32_t failed_connects_left_;
  uint64_t bytes_written_ = 0;
  bool link_dropped_ = false;
  std::map<RegKey, std::string> keys_;
  RegKey next_key_ = 0x1000;
  std::vector<uint8_t> invoke_out_;
  uint32_t last_error_ = 0;
};

}  // namespace zelfw::sim
