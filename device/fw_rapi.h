#pragma once
// zelCFWRAPI: the program's one handle on the unit. It owns the remote-API
// object, the open key of the unit's shell program and the path of the
// handler library on the unit, and opens and closes the link.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/ref_count.h"
#include "device/api/remote_api.h"

namespace zelfw {

inline constexpr const char* kShellKeyPath = "Software\\Dunvarro\\zelToolBar";

class zelCFWRAPI : public zelBCRefCount {
 public:
  explicit zelCFWRAPI(std::unique_ptr<RemoteApi> api);
  ~zelCFWRAPI() override;

  // Opens the link (five attempts) and asks the shell program to unload.
  // Throws Error("Unit not connected\n") or Error("Failed to unload shell").
  void Connect();
  // Closes the shell key, the connection and the library; never throws.
  void Disconnect();

  RemoteApi& Api() { return *api_; }
  RegKey ShellKey() const { return shell_key_; }

  // Path on the unit of the handler library; unset until the package sets it.
  const std::optional<std::string>& HandlerPath() const { return handler_path_; }
  void SetHandlerPath(std::string path) { handler_path_ = std::move(path); }

 private:
  RegKey shell_key_ = 0;
  std::unique_ptr<RemoteApi> api_;
  std::optional<std::string> handler_path_;
};

using RemoteApiFactory = std::function<std::unique_ptr<RemoteApi>()>;

// Chooses how the wrapper's remote-API object is made (the simulated unit,
// a real link, a test double). Must be set before the first GetFWRAPI.
void SetRemoteApiFactory(RemoteApiFactory factory);

// A counted reference to the shared wrapper, created on first use.
// Throws Error when no factory was set.
Ref<zelCFWRAPI> GetFWRAPI();

// Drops the process-wide reference (program exit; tests between runs).
void ReleaseFWRAPI();

}  // namespace zelfw
