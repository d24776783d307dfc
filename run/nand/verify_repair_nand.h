#pragma once
// The NAND step of model 2731: the unit's NAND is read into a backup file on
// the PC, scanned, formatted and written back from the backup, then mounted.
#include <cstdint>
#include <string>

namespace zelfw {

struct NandLimits {
  // Scan and format are polled every 500 ms; a unit still busy after this
  // many polls (one hour by default) ends the step with an error.
  uint32_t max_polls = 7200;
};

// backup_path is Nand.bkp beside the executable. The read phase writes to a
// file beside it and replaces it only when every block has been read, so the
// last complete backup survives a failed run. Sets step 1's icons; throws
// Error with the step's failure text.
void VerifyRepairNand(const std::string& backup_path, const NandLimits& limits = {});

}  // namespace zelfw
