#include "device/fw_rapi.h"

#include "device/metered_remote_api.h"

#include "platform/base/clock.h"
#include "platform/base/error.h"
#include "platform/base/le_bytes.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

RemoteApiFactory g_factory;
zelCFWRAPI* g_shared = nullptr;  // holds the process-wide reference

constexpr int kConnectAttempts = 5;
// One poll a second: 300 polls give the shell about five minutes to answer.
constexpr int kShellPolls = 300;
constexpr uint32_t kModeUnload = 1;
constexpr uint32_t kModeUnloaded = 3;

}  // namespace

// every call is timed for the run's time remaining, and passes unchanged
zelCFWRAPI::zelCFWRAPI(std::unique_ptr<RemoteApi> api) : api_(MeterRemoteApi(std::move(api))) {}

zelCFWRAPI::~zelCFWRAPI() = default;

void zelCFWRAPI::Connect() {
  Clock& clock = GetClock();
  shell_key_ = 0;
  ShowStatus(text_id::kConnecting);
  long status = 10;  // any non-zero value: not linked

  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    api_->OpenConnection("USBLNK", &status);
    clock.SleepMs(500);
    if (status == 0) {
      RegKey key = 0;
      if (api_->RegOpenKeyExW(kHKeyLocalMachine, kShellKeyPath, &key) == 0) {
        shell_key_ = key;
        break;
      }
      api_->CloseConnection();
    }
    LogText(text_id::kConnectAttemptFailed, attempt);
    clock.SleepMs(1000);
  }

  if (status != 0) {
    ShowStatus(text_id::kUnitNotConnected);
    throw Error("Unit not connected\n", FailureKind::kNoLink);
  }

  ShowStatus(text_id::kConnected);
  const uint8_t unload[4] = {kModeUnload, 0, 0, 0};
  if (shell_key_ == 0 || api_->RegSetValueExW(shell_key_, "Mode", kRegDword, unload, 4) != 0) {
    ShowStatus(text_id::kShellNotClosed);
    throw Error("Failed to unload shell", FailureKind::kShellBusy);
  }

  // The shell confirms with Mode = 3; neither a failed read nor running out
  // of polls is an error.
  for (int poll = 0; poll < kShellPolls; ++poll) {
    uint8_t data[4] = {};
    uint32_t type = kRegDword;
    uint32_t size = 4;
    if (api_->RegQueryValueExW(shell_key_, "Mode", &type, data, &size) != 0) break;
    uint32_t mode = LoadLe32(data);
    if (mode == kModeUnloaded) break;
    LogText(text_id::kWaitingForShell, poll, mode);
    clock.SleepMs(1000);
  }
}

void zelCFWRAPI::Disconnect() {
  if (shell_key_ != 0) {
    try {
      api_->RegCloseKey(shell_key_);
    } catch (...) {
      // closing errors are of no consequence: the link goes down next
    }
    shell_key_ = 0;
  }
  api_->CloseConnection();
  api_->RapiUninit();
}

void SetRemoteApiFactory(RemoteApiFactory factory) { g_factory = std::move(factory); }

Ref<zelCFWRAPI> GetFWRAPI() {
  if (!g_shared) {
    if (!g_factory) throw Error("No unit link configured", FailureKind::kNoLink);
    auto* wrapper = new zelCFWRAPI(g_factory());
    wrapper->AddRef();  // the process-wide reference
    g_shared = wrapper;
  }
  return Ref<zelCFWRAPI>(g_shared);
}

void ReleaseFWRAPI() {
  if (zelCFWRAPI* p = g_shared) {
    // Cleared before the release, so that a later GetFWRAPI builds a new wrapper instead of
    // returning this one.
    g_shared = nullptr;
    p->Release();
  }
}

}  // namespace zelfw
