/*
 * Writes a backup file to the unit after three gates: the file's checksum, its size against the
 * NAND's, and the caller's confirmation. The result is filled in along the way, so a refusal still
 * carries the figures known by then.
 */
#include "run/nand/restore_nand.h"

#include <cstdio>

#include "device/fw_rapi.h"
#include "platform/output/output.h"
#include "run/nand/backup_file.h"
#include "run/nand/nand_calls.h"
#include "run/nand/verify_repair_nand.h"

namespace zelfw {

NandRestore RestoreNand(zelCFWRAPI& rapi, const std::string& backup,
                        const std::optional<NandBackupCheck>& expected, const ConfirmRestore& confirm) {
  NandRestore result;
  // Measured before the unmount, so an unreadable or changed file returns with the NAND still
  // mounted.
  const std::optional<NandBackupCheck> found = MeasureBackup(backup);
  if (!found) return result;
  result.file_size = found->size;
  result.crc64 = found->crc64;
  if (expected && *found != *expected) {
    result.status = NandRestore::Status::kChanged;
    return result;
  }
  NandReply geometry = NandUmount(rapi);
  result.blocks = geometry.Word(0);
  result.block_size = geometry.Word(1);
  // The zero test keeps an empty file from matching an empty geometry. The product needs 64 bits:
  // 4096 blocks of 1 MiB would wrap to 0 in 32.
  if (result.blocks == 0 || result.block_size == 0 ||
      uint64_t{result.blocks} * result.block_size != found->size) {
    NandMount(rapi);
    result.status = NandRestore::Status::kWrongSize;
    return result;
  }
  if (confirm && !confirm(result)) {
    NandMount(rapi);
    result.status = NandRestore::Status::kNotConfirmed;
    return result;
  }
  // Sixteen hex digits and the terminating null.
  char crc[17];
  std::snprintf(crc, sizeof crc, "%016llx", static_cast<unsigned long long>(found->crc64));
  LogLiteral("Writing the NAND back from %ls (CRC-64 %ls)...", backup, std::string(crc));
  WriteNandFromBackup(rapi, backup, result.blocks, result.block_size);
  NandMount(rapi);
  result.status = NandRestore::Status::kRestored;
  return result;
}

}  // namespace zelfw
