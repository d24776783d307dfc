#pragma once
// The desk's write-back of a chosen NAND backup to a unit (zelfwupd-cli nand
// restore): checked against the unit's NAND size and, when known, the
// checksum its read recorded, before a block is written.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/journal/unit_journal.h"

namespace zelfw {

class zelCFWRAPI;

struct NandRestore {
  enum class Status { kRestored, kNoBackup, kChanged, kWrongSize, kNotConfirmed } status = Status::kNoBackup;
  uint64_t file_size = 0;
  uint64_t crc64 = 0;  // of the file, once measured
  uint32_t blocks = 0;
  uint32_t block_size = 0;
};

// Asked once the file is known to fit the unit's NAND and before a block is
// written: false writes nothing (the NAND is mounted again).
using ConfirmRestore = std::function<bool(const NandRestore&)>;

// Unmounts the NAND (through the wrapper's handler library), writes every
// block of `backup` and mounts it again. A file that cannot be read, that no
// longer holds `expected`, or whose size is not the NAND's writes nothing
// (the NAND is mounted again when it was unmounted). Throws Error when the
// link fails.
NandRestore RestoreNand(zelCFWRAPI& rapi, const std::string& backup,
                        const std::optional<NandBackupCheck>& expected,
                        const ConfirmRestore& confirm = {});

}  // namespace zelfw
