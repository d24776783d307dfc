/*
 * Feeds the wizard's notifier from two places: the simulated unit's folder, whose identity is
 * turned into a USB-style device path, and udev, given the vendor and product ids to look for.
 */
#include "app/wizard/device_sources.h"

#include <fmt/format.h>

#include "device/usb/device_path.h"
#include "device/usb/sim/sim_device_source.h"
#include "device/usb/udev/udev_device_source.h"
#include "device/usb/usb_notify.h"
#include "platform/settings/settings_store.h"
#include "sim/sim_unit.h"

namespace zelfw {
namespace {

// The simulated unit's interface as the PC's USB stack would name it.
std::optional<std::string> SimUnitDevicePath(const std::filesystem::path& folder) {
  if (!sim::IsSimUnitPresent(folder)) return std::nullopt;
  try {
    const sim::SimUnitIdentity id = sim::ReadSimUnitIdentity(folder);
    // Ids become four lower-case hex digits with leading zeros: 0x2a gives 002a.
    return MakeUnitDevicePath(fmt::format("{:04x}", id.vendor_id),
                              fmt::format("{:04x}", id.product_id), id.serial);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void AddWizardDeviceSources(zelCUsbNotify& notifier, const std::filesystem::path& sim_folder) {
  if (!sim_folder.empty()) {
    // The source can call this after the function has returned, so the lambda holds the folder by
    // value.
    notifier.AddSource(std::make_unique<SimDeviceSource>(
        sim_folder, [sim_folder] { return SimUnitDevicePath(sim_folder); }));
  }
  UsbUnitIds ids;
  ids.vendor = GetSetting(kSettingUsbVendorId, ids.vendor);
  ids.product = GetSetting(kSettingUsbProductId, ids.product);
  notifier.AddSource(std::make_unique<UdevDeviceSource>(ids));
}

}  // namespace zelfw
