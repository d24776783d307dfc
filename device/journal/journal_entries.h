#pragma once
// The entries of a unit's journal: what the engine has put on one unit and
// not yet resolved (see unit_journal.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelfw {

enum class UnitTempKind { Upload, Handler };

struct UnitTempEntry {
  UnitTempKind kind = UnitTempKind::Upload;
  std::string path;
  bool operator==(const UnitTempEntry&) const = default;
};

// A file moved out of the way of a new one; size is the set-aside file's.
struct AsideEntry {
  std::string aside;
  std::string target;
  uint64_t size = 0;
  bool operator==(const AsideEntry&) const = default;
};

// A unit file written in place (no room for the new version beside it), its
// old version of old_size bytes kept first in a file on the PC; recovery
// writes it back.
struct PcKeptEntry {
  std::string target;
  std::string pc_copy;
  uint64_t old_size = 0;
  uint64_t new_size = 0;
  bool operator==(const PcKeptEntry&) const = default;
};

// Until cleaning starts a transaction is rolled back; from then on it is
// committed and only its leftovers go.
enum class TransactionPhase { Preparing, Installing, Installed, Cleaning };

struct TransactionFile {
  std::string target;
  std::string new_temp;               // where the new version waits; "" for a removal
  std::string aside;                  // empty: the target had no old version
  uint64_t new_size = 0;
  std::optional<uint64_t> old_size;   // set exactly when aside is
  bool operator==(const TransactionFile&) const = default;
};

struct TransactionEntry {
  std::string id;
  TransactionPhase phase = TransactionPhase::Preparing;
  std::vector<TransactionFile> files;
  bool operator==(const TransactionEntry&) const = default;
};

// The phase the NAND step is in. From Formatting on, the backup on the PC is
// the only complete copy of the NAND.
enum class NandPhase { Reading, ReadComplete, Scanning, Formatting, Writing };

// What the backup held when its read was complete and checked: it is
// written back only while it still holds exactly that.
struct NandBackupCheck {
  uint64_t size = 0;
  uint64_t crc64 = 0;  // CRC-64/WE of the whole file
  bool operator==(const NandBackupCheck&) const = default;
};

struct NandEntry {
  NandPhase phase = NandPhase::Reading;
  std::string backup_path;   // absolute
  std::string handler_path;  // the handler copy the step calls
  uint32_t blocks = 0;       // 0 until the NAND was unmounted
  uint32_t block_size = 0;
  std::optional<NandBackupCheck> backup;  // set from read-complete on
  bool operator==(const NandEntry&) const = default;
};

struct JournalEntries {
  std::vector<UnitTempEntry> temps;
  std::vector<AsideEntry> asides;
  std::vector<TransactionEntry> transactions;
  std::vector<PcKeptEntry> pc_kept;
  std::optional<NandEntry> nand;
  bool empty() const {
    return temps.empty() && asides.empty() && transactions.empty() && pc_kept.empty() && !nand;
  }
  bool operator==(const JournalEntries&) const = default;
};

}  // namespace zelfw
