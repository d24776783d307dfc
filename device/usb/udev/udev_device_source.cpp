/*
 * Finds units among the usb devices udev knows and follows their coming and going. Enumeration and
 * the netlink monitor share one udev context, one test for what counts as a unit and one way of
 * building its path. Both store the path under the device's sysfs path, so that a later removal
 * can name the same path the arrival or the listing gave.
 */
#include "device/usb/udev/udev_device_source.h"

#include <libudev.h>

#include <string_view>

#include "device/usb/device_path.h"
#include "platform/text/text.h"

namespace zelfw {
namespace {

using DevicePtr = std::unique_ptr<udev_device, udev_device* (*)(udev_device*)>;
using EnumeratePtr = std::unique_ptr<udev_enumerate, udev_enumerate* (*)(udev_enumerate*)>;

std::string_view OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Sysfs attribute first, then the property udev's usb_id stored, since a
// removed device keeps only its properties.
std::string_view AttrOrProperty(udev_device* device, const char* attr, const char* property) {
  const char* value = udev_device_get_sysattr_value(device, attr);
  if (value == nullptr) value = udev_device_get_property_value(device, property);
  return OrEmpty(value);
}

}  // namespace

UdevDeviceSource::UdevDeviceSource(UsbUnitIds ids)
    : ids_(std::move(ids)), udev_(udev_new(), &udev_unref), monitor_(nullptr, &udev_monitor_unref) {
  // With no context, PresentDevicePaths answers nullopt and EventFd -1.
  if (!udev_) return;
  monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
  if (!monitor_) return;
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "usb", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_.get()) < 0) {
    // Dropping a monitor that cannot receive makes EventFd answer -1, while enumeration still
    // works through the context.
    monitor_.reset();
  }
}

// Members are destroyed in reverse order of declaration, so the monitor is released before the
// context.
UdevDeviceSource::~UdevDeviceSource() = default;

bool UdevDeviceSource::IsUnit(udev_device* device) const {
  // The property is enough by itself, so this also recognises a device whose sysfs attributes can
  // no longer be read.
  if (OrEmpty(udev_device_get_property_value(device, kUnitUdevProperty)) == "1") return true;
  const std::string_view vendor = OrEmpty(udev_device_get_sysattr_value(device, "idVendor"));
  const std::string_view product = OrEmpty(udev_device_get_sysattr_value(device, "idProduct"));
  // The vendor must be non-empty, or a device without id attributes would match ids configured as
  // empty.
  return !vendor.empty() && EqualsIgnoreAsciiCase(vendor, ids_.vendor) &&
         EqualsIgnoreAsciiCase(product, ids_.product);
}

std::string UdevDeviceSource::PathOf(udev_device* device) const {
  std::string_view serial = AttrOrProperty(device, "serial", "ID_SERIAL_SHORT");
  // Without a serial number the interface still needs an instance piece.
  if (serial.empty()) serial = OrEmpty(udev_device_get_sysname(device));
  return MakeUnitDevicePath(AttrOrProperty(device, "idVendor", "ID_VENDOR_ID"),
                            AttrOrProperty(device, "idProduct", "ID_MODEL_ID"), serial);
}

std::optional<std::vector<std::string>> UdevDeviceSource::PresentDevicePaths() {
  if (!udev_) return std::nullopt;
  EnumeratePtr enumerate(udev_enumerate_new(udev_.get()), &udev_enumerate_unref);
  if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "usb") < 0 ||
      udev_enumerate_scan_devices(enumerate.get()) < 0) {
    // nullopt says the device set could not be read; an empty list says it was read and holds no
    // unit.
    return std::nullopt;
  }
  std::vector<std::string> paths;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    const char* syspath = udev_list_entry_get_name(entry);
    DevicePtr device(udev_device_new_from_syspath(udev_.get(), syspath), &udev_device_unref);
    // A device can vanish between the scan and this lookup, which then gives null; it is skipped
    // like one that is no unit.
    if (!device || !IsUnit(device.get())) continue;
    std::string path = PathOf(device.get());
    // A unit plugged in before the monitor started sends no "add", so its path has to be
    // remembered here for its removal.
    paths_by_syspath_[syspath] = path;
    paths.push_back(std::move(path));
  }
  return paths;
}

int UdevDeviceSource::EventFd() const {
  return monitor_ ? udev_monitor_get_fd(monitor_.get()) : -1;
}

std::vector<DeviceEvent> UdevDeviceSource::ReadEvents() {
  std::vector<DeviceEvent> events;
  if (!monitor_) return events;
  while (true) {
    DevicePtr device(udev_monitor_receive_device(monitor_.get()), &udev_device_unref);
    if (!device) break;
    const std::string_view action = OrEmpty(udev_device_get_action(device.get()));
    const std::string syspath(OrEmpty(udev_device_get_syspath(device.get())));
    // Actions other than "add" and "remove" fall through without an event.
    if (action == "add" && IsUnit(device.get())) {
      std::string path = PathOf(device.get());
      paths_by_syspath_[syspath] = path;
      events.push_back({DeviceEvent::Kind::kArrival, {std::move(path), kUnitInterfaceClassGuid}});
    } else if (action == "remove") {
      // The stored path is looked up before any test of the device, which may have lost the
      // attributes IsUnit and PathOf read.
      const auto known = paths_by_syspath_.find(syspath);
      if (known != paths_by_syspath_.end()) {
        events.push_back({DeviceEvent::Kind::kRemoval, {known->second, kUnitInterfaceClassGuid}});
        paths_by_syspath_.erase(known);
      } else if (IsUnit(device.get())) {
        // A unit never listed or seen arriving can still be recognised by its property, its path
        // then built from what udev kept.
        events.push_back({DeviceEvent::Kind::kRemoval, {PathOf(device.get()), kUnitInterfaceClassGuid}});
      }
    }
  }
  return events;
}

}  // namespace zelfw
