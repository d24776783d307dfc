#pragma once
// The journal: the PC's record of what the engine has put on one unit and not
// yet resolved, so that the next run with that unit can put things right
// after a pulled cable. Every change is recorded before the unit is touched
// (write-ahead), as one durable record appended to the file
// (journal_records.h); the file is rewritten in the compact form below when
// the journal goes (the run ended, or recovery finished). An entry is
// cleared once its change is resolved. No entries, no file.
//
// It lives beside the link rather than with the worker because the file
// operations and the package's transactions record into it too.
//
// File format: UTF-8 text, one entry per line, fields separated by a tab.
// '%', tab, CR and LF inside a field are written as %25, %09, %0D, %0A.
//
//   zelfwupd-journal 1                                   first line, always
//   upload <unit path>                                   a temporary name on the unit
//   handler <unit path>                                  the handler library's copy
//   aside <aside path> <target path> <size>              a file set aside from target
//   transaction <id> <phase>                             preparing|installing|installed|cleaning
//   file <id> <target> <new temp> <aside> <new size> <old size>
//                                                        one target of transaction id; aside
//                                                        empty and old size "-" when the
//                                                        target had no old version; new
//                                                        temp empty for a removal
//   pckept <target> <PC copy> <old size> <new size>      a target being written in place, its
//                                                        old version kept in the PC copy
//   nand <phase> <backup path> <handler path> <blocks> <block size> [<backup size> <crc-64>]
//                                                        reading|read-complete|scanning|
//                                                        formatting|writing; the backup's
//                                                        size and CRC-64/WE (16 hex digits)
//                                                        once its read is complete (a line
//                                                        of an earlier version lacks them)
//
// A file line follows the transaction line of its id. One target may have
// several file lines (two children of the transaction change it); they are
// in the order of their moves and are undone in the reverse order. The
// appended records follow the compact lines. Anything else makes the journal
// damaged: it is reported and kept as it is, never rewritten.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zelfw {

struct JournalChange;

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

// The text of a journal file, and its reading. ParseJournal returns nothing
// and sets *damage (with the line number) for a text that is not a journal.
std::string FormatJournal(const JournalEntries& entries);
std::optional<JournalEntries> ParseJournal(std::string_view text, std::string* damage);

// Reads a journal file's bytes into text. False when there is nothing to
// read: no file (damage untouched), or one that cannot be read or is not the
// program's own, such as a symbolic link (damage says why); such a file is
// never read nor written through.
bool ReadJournalFile(const std::filesystem::path& file, std::string& text,
                     std::optional<std::string>& damage);

// The state folder: $XDG_STATE_HOME/zelfwupd/, or ~/.local/state/zelfwupd/
// when that is unset or relative (HOME, else the user database's home
// folder); throws Error (text 10774) when there is no home either, so that
// no run ever keeps its state in whatever folder it was started from. It
// and everything in it are the program's own (see
// platform/io/own_files.h): made 0700, never reached through links, and
// refused when another user may write to it.
std::filesystem::path JournalFolder();
// The journal of the unit with this USB serial number in JournalFolder().
// Throws Error for a serial that is not letters and digits.
std::filesystem::path JournalPathForSerial(std::string_view serial);

class UnitJournal {
 public:
  // Reads the file when it exists; a missing file is an empty journal.
  explicit UnitJournal(std::filesystem::path file);
  UnitJournal(UnitJournal&& other) noexcept;
  UnitJournal& operator=(UnitJournal&&) = delete;
  // Writes the compact form when this journal appended records; a failure
  // leaves the records, which read back the same.
  ~UnitJournal();

  const std::filesystem::path& file() const { return file_; }
  const JournalEntries& entries() const { return entries_; }
  // Why the file could not be read; a damaged journal refuses every change.
  const std::optional<std::string>& damage() const { return damage_; }

  // Each call changes one entry and makes the file durable before it
  // returns; Error("Couldn't write the unit's journal ...") otherwise, and
  // the change on the unit must then not be made. The clears of upload and
  // aside entries, made once their path left the unit, are written without
  // a sync of their own: the next record's sync (or the compaction) makes
  // them durable, and one lost to a power cut names a path no longer there.
  // Clearing what the journal does not hold changes nothing.
  void RecordUnitTemp(UnitTempKind kind, const std::string& path);
  // Several names reserved in a row, in one record.
  void RecordUnitTemps(UnitTempKind kind, const std::vector<std::string>& paths);
  void ClearUnitTemp(const std::string& path);
  void RecordAside(const AsideEntry& aside);
  void ClearAside(const std::string& aside_path);
  // Replaces what the journal holds of transaction id: its phase and files.
  void RecordTransaction(const std::string& id, TransactionPhase phase,
                         std::vector<TransactionFile> files);
  // Adds one record to transaction id and sets its phase; the transaction is
  // made when new. Records keep their order: a target two children change
  // has two, the later one's old version being the earlier one's new one.
  // An upload entry of the file's new temporary name goes in the same
  // record: from here on the transaction's record answers for that name.
  void RecordTransactionFile(const std::string& id, TransactionPhase phase,
                             const TransactionFile& file);
  void ClearTransaction(const std::string& id);
  void RecordPcKept(const PcKeptEntry& kept);
  void ClearPcKept(const std::string& target);
  void RecordNand(const NandEntry& nand);
  void ClearNand();

  // Rewrites the file in its compact form (or removes it when nothing is
  // left) if records were appended; Error as the changes do.
  void Compact();

  // Called for every change twice: before it is written (entries() already
  // hold it) and after, with whether it changes the NAND entry. The unit's
  // mark of the run follows the journal this way (see run/worker/run_mark.h).
  // An Error the hook throws before the write passes to the caller of the
  // change, so that neither the record nor the change on the unit is made.
  using ChangeHook = std::function<void(bool before_write, bool nand_changed)>;
  void SetChangeHook(ChangeHook hook) { change_hook_ = std::move(hook); }

 private:
  void Save(const JournalChange& change);
  // Takes the entries again from the file, after a change that was not written.
  void ReloadEntries();
  // Takes path's upload or handler entry out of entries_ (not the file);
  // false when there was none.
  bool EraseUnitTemp(const std::string& path);
  void IndexTransactionFiles(const TransactionEntry& transaction);
  bool HoldsTransactionFile(const TransactionEntry& transaction, const TransactionFile& file) const;
  // Takes a change read back from the file's records.
  void Apply(const JournalChange& change);

  std::filesystem::path file_;
  JournalEntries entries_;
  // Indexes of entries_, so that a change costs the same however many
  // entries a run of thousands of files has gathered: the paths of temps
  // (one per entry), and per transaction id its files' positions by target.
  std::unordered_multiset<std::string> temp_paths_;
  std::unordered_map<std::string, std::unordered_multimap<std::string, size_t>> file_index_;
  std::optional<std::string> damage_;
  bool on_disk_ = false;                // the file exists, so records can be appended
  std::optional<size_t> whole_bytes_;   // set while a cut last record waits to be cut off
  size_t appended_ = 0;                 // records appended since the compact form
  bool replaying_ = false;
  ChangeHook change_hook_;
};

// The journal of the run in progress, set by whoever starts the run (like
// the output sink); nullptr means nothing is journaled.
void SetCurrentJournal(UnitJournal* journal);
UnitJournal* CurrentJournal();

}  // namespace zelfw
