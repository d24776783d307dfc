#pragma once
// The unit's USB interface as the Linux device manager (udev) sees it: usb
// devices that carry ZELFWUPD_UNIT=1, the property our udev rule sets for the
// unit's vendor and product ids, or whose ids equal the configured ones.
#include <map>
#include <memory>
#include <string>

#include "device/usb/device_source.h"

struct udev;
struct udev_device;
struct udev_monitor;

namespace zelfw {

// The property data/60-zelfwupd.rules sets on the unit.
inline constexpr const char* kUnitUdevProperty = "ZELFWUPD_UNIT";

struct UsbUnitIds {
  std::string vendor = "1234";   // hexadecimal, as in sysfs idVendor
  std::string product = "5678";  // hexadecimal, as in sysfs idProduct
};

class UdevDeviceSource : public DeviceSource {
 public:
  explicit UdevDeviceSource(UsbUnitIds ids);
  ~UdevDeviceSource() override;

  std::optional<std::vector<std::string>> PresentDevicePaths() override;
  int EventFd() const override;
  std::vector<DeviceEvent> ReadEvents() override;

 private:
  bool IsUnit(udev_device* device) const;
  std::string PathOf(udev_device* device) const;

  UsbUnitIds ids_;
  std::unique_ptr<udev, udev* (*)(udev*)> udev_;
  std::unique_ptr<udev_monitor, udev_monitor* (*)(udev_monitor*)> monitor_;
  // Paths of units seen, by sysfs path: a removed device has no attributes
  // left to build its path from.
  std::map<std::string, std::string> paths_by_syspath_;
};

}  // namespace zelfw
