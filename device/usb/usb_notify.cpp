/*
 * Keeps the set of present unit interfaces and tells the sheet whether one is there. Create takes
 * the first picture by scanning every source; after that, DispatchEvents applies the changes a
 * source reports. Sources must be added before Create to be part of that scan.
 */
#include "device/usb/usb_notify.h"

#include "device/usb/device_path.h"

namespace zelfw {

void zelCUsbNotify::AddSource(std::unique_ptr<DeviceSource> source) {
  // The plain pointer is taken before the move, which leaves source null.
  source_views_.push_back(source.get());
  sources_.push_back(std::move(source));
}

bool zelCUsbNotify::Create(DevicePresenceSink* sheet) {
  // The sheet is set before the scan, whose arrivals are reported to it.
  sheet_ = sheet;
  bool watching = false;
  for (DeviceSource* source : source_views_) watching = watching || source->EventFd() >= 0;
  // The scan runs even when no source has a descriptor; the result only tells whether changes can
  // be watched.
  ScanPresentDevices();
  return watching;
}

void zelCUsbNotify::ScanPresentDevices() {
  for (DeviceSource* source : source_views_) {
    const auto paths = source->PresentDevicePaths();
    if (!paths) continue;
    for (const std::string& path : *paths) {
      entries_.insert(DeviceEntry{path, interface_class_});
      OnDeviceArrival(path, interface_class_);
    }
  }
}

void zelCUsbNotify::DispatchEvents(DeviceSource& source) {
  for (const DeviceEvent& event : source.ReadEvents()) HandleEvent(event);
}

void zelCUsbNotify::HandleEvent(const DeviceEvent& event) {
  if (event.kind == DeviceEvent::Kind::kArrival) {
    entries_.insert(event.entry);
    if (sheet_ != nullptr) sheet_->SetDevicePresent(1);
  } else {
    entries_.erase(event.entry);
    if (sheet_ != nullptr) sheet_->SetDevicePresent(0);
  }
}

void zelCUsbNotify::OnDeviceArrival(const std::string&, const Guid&) {
  if (sheet_ != nullptr) sheet_->SetDevicePresent(1);
}

void zelCUsbNotify::OnDeviceRemoval(const std::string&, const Guid&) {
  if (sheet_ != nullptr) sheet_->SetDevicePresent(0);
}

zelCUsbNotify& UsbNotifier() {
  static zelCUsbNotify notifier;
  return notifier;
}

int GetConnectedUnitId(char* buffer) {
  return GetConnectedUnitId(UsbNotifier().Sources(), buffer);
}

}  // namespace zelfw
