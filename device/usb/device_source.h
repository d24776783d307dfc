#pragma once
// Where the notifier learns about units: the PC's device manager (udev) or
// a simulated unit's folder. Each source lists the unit interfaces present
// now and reports arrivals and removals when its file descriptor turns
// readable; the UI thread watches that descriptor.
#include <optional>
#include <string>
#include <vector>

#include "device/usb/device_entry.h"

namespace zelfw {

struct DeviceEvent {
  enum class Kind { kArrival, kRemoval };
  Kind kind;
  DeviceEntry entry;
};

class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
  // Device paths of the unit interfaces present now, in the source's
  // enumeration order; nullopt when the device set is not available.
  virtual std::optional<std::vector<std::string>> PresentDevicePaths() = 0;
  // Descriptor that turns readable when events are pending; -1 when the
  // source cannot report changes.
  virtual int EventFd() const = 0;
  // Drains what made the descriptor readable; never blocks.
  virtual std::vector<DeviceEvent> ReadEvents() = 0;
};

}  // namespace zelfw
