#pragma once
// A simulated unit as a device source: present while its folder exists and
// is not marked unplugged. The folder and its parent are watched with
// inotify, so plugging, unplugging, creating or removing the unit is seen at
// once without polling.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "device/usb/device_source.h"
#include "platform/io/unique_fd.h"

namespace zelfw {

class SimDeviceSource : public DeviceSource {
 public:
  // probe returns the unit's device path while it counts as present.
  using Probe = std::function<std::optional<std::string>()>;
  SimDeviceSource(std::filesystem::path folder, Probe probe);

  std::optional<std::vector<std::string>> PresentDevicePaths() override;
  int EventFd() const override { return fd_.get(); }
  std::vector<DeviceEvent> ReadEvents() override;

 private:
  void WatchFolder();

  std::filesystem::path folder_;
  Probe probe_;
  UniqueFd fd_;
  // What the last ReadEvents reported, so that each change is reported once.
  std::optional<std::string> reported_;
};

}  // namespace zelfw
