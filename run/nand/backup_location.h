#pragma once
// Where the NAND step keeps the unit's NAND backup on the PC, and whether it
// may write there.
#include <optional>
#include <string>

#include "device/journal/unit_journal.h"

namespace zelfw {

// The backup belongs to its unit: "<serial>.Nand.bkp" in the folder of the
// units' journals ($XDG_STATE_HOME/zelfwupd/), never beside the package, so
// that another unit updated from the same package cannot overwrite it.
// `chosen` (--nand-backup) names another place. Either way the path is
// absolute, so that the journal finds it from any working folder. Without a
// serial the file is "Nand.bkp" in that folder. Throws Error for a serial
// that is not letters and digits.
std::string NandBackupPath(const std::string& chosen, const std::optional<std::string>& serial);

// Whether the backup lies in the state folder, where every name is the
// program's own.
bool InStateFolder(const std::string& backup_path);

// Why the NAND step must not write its backup to `backup_path` (the text the
// run fails with), or nothing when it may. Asked before the unit is touched.
//
// The program writes only files it made. In the state folder the backup,
// its ".part" and ".prev" are its own, so only what cannot be its own is
// refused there: a folder others may write to, another user's file, a
// folder or device under one of the names (a link under ".part" or ".prev"
// is simply removed). Anywhere else the names belong to the user: the
// backup may replace an existing file only when that file is the backup the
// unit's journal (`recorded`) names, with the size and CRC-64 recorded for
// it, and then only when no ".prev" would be deleted to keep it; a ".part"
// may exist only as the leftover of that recorded step. Anything else
// there, a user's document, a link or a device, is refused untouched.
std::optional<std::string> RefusedBackupPlace(const std::string& backup_path,
                                              const std::optional<NandEntry>& recorded);

}  // namespace zelfw
