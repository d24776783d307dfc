#pragma once
// Where the NAND step keeps the unit's NAND backup on the PC.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zelfw {

// Nand.bkp beside the package when its folder can be written; else, as for
// an installed package, "<serial>.Nand.bkp" in the folder of the units'
// journals ($XDG_STATE_HOME/zelfwupd/, made when missing), so that units
// with different serial numbers keep their own. unit_serial is asked only
// then; without a usable serial the file is "Nand.bkp" there.
std::string NandBackupPath(const std::filesystem::path& package_dir,
                           const std::function<std::optional<std::string>()>& unit_serial);

}  // namespace zelfw
