#pragma once
// zelCUsbNotify: watches for the unit's USB interface arriving and leaving
// and tells the wizard sheet. It keeps the set of interfaces seen present;
// every arrival reports 1 and every removal 0 to the sheet, whatever else
// the set still holds.
//
// Qt-free: the sources expose file descriptors, and the UI thread calls
// DispatchEvents when one turns readable.
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "device/usb/device_entry.h"
#include "device/usb/device_source.h"

namespace zelfw {

// What the notifier drives: the sheet's SetDevicePresent.
class DevicePresenceSink {
 public:
  virtual ~DevicePresenceSink() = default;
  virtual void SetDevicePresent(int present) = 0;
};

class zelCUsbNotify {
 public:
  zelCUsbNotify() = default;
  virtual ~zelCUsbNotify() = default;
  zelCUsbNotify(const zelCUsbNotify&) = delete;
  zelCUsbNotify& operator=(const zelCUsbNotify&) = delete;

  // Sources are asked in the order added; the first one's units come first
  // for GetConnectedUnitId. Add them before Create.
  void AddSource(std::unique_ptr<DeviceSource> source);
  std::span<DeviceSource* const> Sources() const { return source_views_; }

  // Stores the sheet and reports the units already present. Returns true
  // when events can arrive from now on (some source has a descriptor).
  bool Create(DevicePresenceSink* sheet);

  // Reports every present interface through OnDeviceArrival.
  void ScanPresentDevices();

  // Handles what made source's descriptor readable.
  void DispatchEvents(DeviceSource& source);
  // One arrival or removal, as the device manager reports it.
  void HandleEvent(const DeviceEvent& event);

  virtual void OnDeviceArrival(const std::string& path, const Guid& interface_class);
  virtual void OnDeviceRemoval(const std::string& path, const Guid& interface_class);

  const std::set<DeviceEntry, DeviceEntryLess>& Entries() const { return entries_; }

 private:
  Guid interface_class_ = kUnitInterfaceClassGuid;
  std::vector<std::unique_ptr<DeviceSource>> sources_;
  std::vector<DeviceSource*> source_views_;
  std::set<DeviceEntry, DeviceEntryLess> entries_;
  DevicePresenceSink* sheet_ = nullptr;
};

// The process's one notifier.
zelCUsbNotify& UsbNotifier();

// GetConnectedUnitId over the process's notifier's sources.
int GetConnectedUnitId(char* buffer);

}  // namespace zelfw
