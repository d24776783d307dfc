#include "run/nand/backup_location.h"

#include <unistd.h>

#include <algorithm>

#include "device/journal/unit_journal.h"

namespace zelfw {

namespace fs = std::filesystem;

std::string NandBackupPath(const fs::path& package_dir,
                           const std::function<std::optional<std::string>()>& unit_serial) {
  if (::access(package_dir.c_str(), W_OK) == 0) return (package_dir / "Nand.bkp").string();
  std::optional<std::string> serial = unit_serial ? unit_serial() : std::nullopt;
  // the serial becomes part of a file name: letters and digits only
  const bool usable = serial && !serial->empty() &&
                      std::all_of(serial->begin(), serial->end(), [](char c) {
                        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                               (c >= 'a' && c <= 'z');
                      });
  const fs::path folder = JournalFolder();
  std::error_code ec;
  // a folder that cannot be made fails the backup's creation, with its own text
  fs::create_directories(folder, ec);
  return (folder / (usable ? *serial + ".Nand.bkp" : std::string("Nand.bkp"))).string();
}

}  // namespace zelfw
