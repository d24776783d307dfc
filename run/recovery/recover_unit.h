#pragma once
// Recovery: puts right what a run cut short by a pulled cable left on the
// unit, from the unit's journal. Runs after Connect and before the package
// is loaded.
#include <cstdint>
#include <string>

#include "device/fw_rapi.h"
#include "device/journal/unit_journal.h"

namespace zelfw {

struct RecoveryResult {
  uint32_t resolved = 0;  // entries put right and cleared
  uint32_t kept = 0;      // entries that no longer match the unit; a damaged journal counts one
  std::string damage;     // why the journal is damaged (it names a file the program did not make)
  std::string mismatch;   // the first entry found not to match the unit
  // the NAND backup the journal names is not the one read from the unit
  bool nand_backup_mismatch = false;
  // A run must not go on while entries are kept: the NAND step could read
  // over a backup that is still needed, and a transaction's old versions
  // could be lost for good.
  bool clean() const { return kept == 0; }
};

// Every entry is checked against the unit first (and the names it would
// delete or move against the program's own temporary names): a journal that
// names a file the program did not make is damaged, and one that does not
// match the unit changes nothing, on the unit or in the journal.
// Then, in this order: a NAND left formatted or half written is written back from
// its backup and mounted (the backup is never read from the unit again);
// files written in place are written back from their copies on the PC;
// transactions that had not reached cleaning are rolled back to their old
// versions (their moves undone last first), committed ones lose their leftovers; set-aside files go back
// where they came from or go; uploads and handler copies are deleted. Every
// step is logged and clears its entry only once done, so a recovery cut
// short is finished by the next one. An entry whose files on the unit do not
// match what was recorded is logged and kept, the unit left as it is.
// Throws Error when the link fails; the journal then holds what is left.
RecoveryResult RecoverUnit(zelCFWRAPI& rapi, UnitJournal& journal);

}  // namespace zelfw
