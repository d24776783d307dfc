#pragma once
// The NAND step of model 2731: the unit's NAND is read into a backup file on
// the PC, scanned, formatted and written back from the backup, then mounted.
#include <cstdint>
#include <string>

namespace zelfw {

class zelCFWRAPI;

struct NandLimits {
  // Scan and format are polled every 500 ms; a unit still busy after this
  // many polls (one hour by default) ends the step with an error.
  uint32_t max_polls = 7200;
};

// backup_path is Nand.bkp beside the executable. The read phase writes to a
// file beside it and replaces it only when every block has been read, so the
// last complete backup survives a failed run. Sets step 1's icons; throws
// Error with the step's failure text.
//
// With a current journal, each phase is recorded before it starts and the
// entry is cleared once the NAND is mounted again; a failure before the
// format clears it too, since the NAND is then unchanged. The step refuses
// to read while the journal still needs the backup to restore the NAND.
void VerifyRepairNand(const std::string& backup_path, const NandLimits& limits = {});

// The write-back alone: writes the blocks of a complete backup to the
// unmounted NAND, in chunks of 128 blocks, showing the write phase's status
// and detail texts. Throws Error("Fail write NAND") when the backup cannot
// supply every block.
void WriteNandFromBackup(zelCFWRAPI& rapi, const std::string& backup_path, uint32_t blocks,
                         uint32_t block_size);

}  // namespace zelfw
