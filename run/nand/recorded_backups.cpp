/*
 * Searches the state folder for another unit that a backup belongs to, by its journal's record or
 * by the bytes of its own backup file. The first match in directory order is returned, and a
 * folder that cannot be listed gives nothing.
 */
#include "run/nand/recorded_backups.h"

#include <system_error>

#include "run/nand/backup_file.h"

namespace zelfw {

std::optional<std::string> OtherUnitWithBackup(const NandBackupCheck& check, const std::string& serial) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = JournalFolder();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    const std::string journal_suffix = ".journal";
    const std::string backup_suffix = ".Nand.bkp";
    auto stem_before = [&name](const std::string& suffix) -> std::optional<std::string> {
      // A name that is only the suffix has no serial and is passed over; "AB12.Nand.bkp" gives
      // "AB12".
      if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
      return name.substr(0, name.size() - suffix.size());
    };
    if (std::optional<std::string> unit = stem_before(journal_suffix); unit && *unit != serial) {
      const UnitJournal journal(path);
      const std::optional<NandEntry>& nand = journal.entries().nand;
      // A journal with no checksum recorded cannot match, as an empty optional differs from every
      // value.
      if (!journal.damage() && nand && nand->backup == check) return unit;
    } else if (std::optional<std::string> owner = stem_before(backup_suffix); owner && *owner != serial) {
      // measured only when its size already matches
      if (it->is_regular_file(ec) && it->file_size(ec) == check.size && MeasureBackup(path.string()) == check)
        return owner;
    }
  }
  return std::nullopt;
}

}  // namespace zelfw
