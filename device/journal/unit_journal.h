#pragma once
// The journal: the PC's record of what the engine has put on one unit and not
// yet resolved, so that the next run with that unit can put things right
// after a pulled cable. Every change is recorded before the unit is touched
// (write-ahead), as one durable record appended to the file
// (journal_records.h); the file is rewritten in its compact form when
// the journal goes (the run ended, or recovery finished). An entry is
// cleared once its change is resolved. No entries, no file.
//
// It lives beside the link rather than with the worker because the file
// operations and the package's transactions record into it too.
//
// The file's text form is in journal_text.h, its entries in journal_entries.h.
#include "device/journal/journal_entries.h"
#include "device/journal/journal_text.h"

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
