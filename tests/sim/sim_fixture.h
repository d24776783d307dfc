#pragma once
// A simulated unit in a temporary folder, linked and ready, for the tests of
// the simulator itself.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "device/api/remote_api.h"
#include "sim/sim_config.h"
#include "sim/sim_unit.h"
#include "tests/support/testing.h"

namespace zelfw::sim::testing {

class SimUnitTest : public ::testing::Test {
 protected:
  // Makes the unit with the changes given, opens it and brings the link up.
  void MakeUnit(const std::function<void(SimUnitConfig&)>& change = {}) {
    SimUnitConfig config = ConfigFromOptions(SimUnitOptions{});
    config.nand_blocks = 300;
    config.nand_block_size = 64;
    if (change) change(config);
    CreateSimUnit(folder(), config);
    Reopen();
  }

  // Drops the open unit (as the program does at its end) and opens it again.
  void Reopen() {
    api_.reset();
    api_ = OpenSimUnit(folder());
    long status = 10;
    api_->OpenConnection("USBLNK", &status);
    ASSERT_EQ(status, 0);
  }

  RemoteApi& api() { return *api_; }
  std::filesystem::path folder() const { return dir_.path() / "unit"; }
  std::filesystem::path fs() const { return folder() / "fs"; }

  // Writes a whole file on the unit through the link; the last error or 0.
  uint32_t Put(const std::string& path, const std::string& bytes) {
    Handle h = api_->CreateFileW(path, kGenericWrite, kFileShareRead, kCreateAlways, 0);
    if (h == kInvalidHandle) return api_->GetLastError();
    uint32_t done = 0;
    int ok = api_->WriteFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
    uint32_t error = ok ? 0 : api_->GetLastError();
    api_->CloseHandle(h);
    return error;
  }

  // Reads a whole file through the link; nullopt when it cannot be opened.
  std::optional<std::string> Get(const std::string& path) {
    Handle h = api_->CreateFileW(path, kGenericRead, kFileShareRead, kOpenExisting, 0);
    if (h == kInvalidHandle) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    uint32_t done = 0;
    while (api_->ReadFile(h, buffer, sizeof buffer, &done) && done > 0) bytes.append(buffer, done);
    api_->CloseHandle(h);
    return bytes;
  }

  zelfw::testing::TemporaryDirectory dir_;
  std::unique_ptr<RemoteApi> api_;
};

}  // namespace zelfw::sim::testing
