#pragma once
// The device sources the wizard listens to: the chosen simulated unit's
// folder first, then the PC's USB devices.
#include <filesystem>

namespace zelfw {

class zelCUsbNotify;

void AddWizardDeviceSources(zelCUsbNotify& notifier, const std::filesystem::path& sim_folder);

}  // namespace zelfw
