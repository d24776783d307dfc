#include "run/nand/backup_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/io/own_files.h"
#include "platform/output/output.h"
#include "platform/output/pc_file_error.h"
#include "run/nand/backup_file.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

enum class Found { kNothing, kOwnFile, kLink, kOther };

// What is under the name, without following a link.
Found Look(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Found::kNothing : Found::kOther;
  if (S_ISLNK(st.st_mode)) return Found::kLink;
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() ? Found::kOwnFile : Found::kOther;
}

std::string NotOurs(const std::string& path) {
  return FormatText(LoadLanguageString(text_id::kNandBackupNotOurs), path);
}

std::optional<std::string> RefusedInStateFolder(const std::string& backup) {
  if (OwnCheck folder = MakeOwnFolder(fs::path(backup).parent_path()); !folder)
    return OwnRefusalText(folder);
  // the backup itself is kept as ".prev", so it must be a file of ours; the
  // other two names are removed (a link under them without following it)
  const std::pair<std::string, bool> names[] = {{backup, false},
                                                {backup + ".part", true},
                                                {PreviousBackupPath(backup), true}};
  for (const auto& [path, removed] : names) {
    const Found found = Look(path);
    if (found == Found::kOther || (found == Found::kLink && !removed))
      return OwnRefusalText({OwnFault::kNotOwn, 0, path});
  }
  return std::nullopt;
}

}  // namespace

std::string NandBackupPath(const std::string& chosen, const std::optional<std::string>& serial) {
  if (!chosen.empty()) return fs::absolute(chosen).lexically_normal().string();
  // Only the extension differs from the unit's journal path.
  const fs::path file = serial ? fs::path(JournalPathForSerial(*serial)).replace_extension(".Nand.bkp")
                               : JournalFolder() / "Nand.bkp";
  return fs::absolute(file).lexically_normal().string();
}

bool InStateFolder(const std::string& backup_path) {
  return fs::path(backup_path).parent_path() == fs::absolute(JournalFolder()).lexically_normal();
}

std::optional<std::string> RefusedBackupPlace(const std::string& backup_path,
                                              const std::optional<NandEntry>& recorded) {
  if (InStateFolder(backup_path)) return RefusedInStateFolder(backup_path);
  const bool recorded_here = recorded && recorded->backup_path == backup_path;
  const Found backup = Look(backup_path);
  if (backup != Found::kNothing) {
    // measured only when it can be the recorded one: a file of ours, named by the journal
    const bool ours = backup == Found::kOwnFile && recorded_here && recorded->backup &&
                      MeasureBackup(backup_path) == recorded->backup;
    if (!ours) return NotOurs(backup_path);
    // keeping it would delete a ".prev" nothing shows to be ours
    const std::string prev = PreviousBackupPath(backup_path);
    if (Look(prev) != Found::kNothing) return NotOurs(prev);
  }
  const std::string part = backup_path + ".part";
  const Found leftover = Look(part);
  if (leftover != Found::kNothing && !(leftover == Found::kOwnFile && recorded_here)) return NotOurs(part);
  return std::nullopt;
}

}  // namespace zelfw
