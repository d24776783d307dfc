#pragma once
// The NAND backups the state folder records for its units: a unit's
// journal names its backup with the size and CRC-64 its read found, and
// "<serial>.Nand.bkp" is the last complete backup of that unit.
#include <optional>
#include <string>

#include "device/journal/unit_journal.h"

namespace zelfw {

// The serial of another unit than `serial` whose recorded backup is the
// file with `check`: its journal records that size and CRC-64, or its own
// backup file holds exactly those bytes. Nothing when no other unit's does.
std::optional<std::string> OtherUnitWithBackup(const NandBackupCheck& check, const std::string& serial);

}  // namespace zelfw
