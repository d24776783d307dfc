#pragma once
// Where the NAND step keeps the unit's NAND backup on the PC.
#include <optional>
#include <string>

namespace zelfw {

// The backup belongs to its unit: "<serial>.Nand.bkp" in the folder of the
// units' journals ($XDG_STATE_HOME/zelfwupd/), never beside the package, so
// that another unit updated from the same package cannot overwrite it.
// `chosen` (--nand-backup) names another place. Either way the path is
// absolute, so that the journal finds it from any working folder. Without a
// serial the file is "Nand.bkp" in that folder. Throws Error for a serial
// that is not letters and digits.
std::string NandBackupPath(const std::string& chosen, const std::optional<std::string>& serial);

}  // namespace zelfw
