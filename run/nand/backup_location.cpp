/*
 * Picks the absolute path of the NAND backup from the chosen place, the unit's serial or a fixed
 * name.
 */
#include "run/nand/backup_location.h"

#include <filesystem>

#include "device/journal/unit_journal.h"

namespace zelfw {

namespace fs = std::filesystem;

std::string NandBackupPath(const std::string& chosen, const std::optional<std::string>& serial) {
  if (!chosen.empty()) return fs::absolute(chosen).lexically_normal().string();
  // Only the extension differs from the unit's journal path.
  const fs::path file = serial ? fs::path(JournalPathForSerial(*serial)).replace_extension(".Nand.bkp")
                               : JournalFolder() / "Nand.bkp";
  return fs::absolute(file).lexically_normal().string();
}

}  // namespace zelfw
