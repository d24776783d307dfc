#include "device/journal/unit_journal.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "device/journal/journal_records.h"
#include "device/journal/journal_text.h"
#include "platform/base/error.h"
#include "platform/base/undo_guard.h"
#include "platform/io/file_io.h"
#include "platform/io/own_file_writes.h"
#include "platform/io/own_files.h"
#include "platform/io/unique_fd.h"
#include "platform/output/output.h"
#include "platform/output/pc_file_error.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

// Names the file and the system's message: a full disk reads as one. A
// write that stored nothing without an error is a full disk too.
[[noreturn]] void WriteFailed(const fs::path& file, int error) {
  throw Error(PcFileNotWrittenText(file.string(), PcWriteErrorMessage(error)), FailureKind::kPcFile);
}

// A state file or folder that was not used: the system's refusal names the
// journal, as every failure to write it does; one that is not the
// program's own is named itself.
[[noreturn]] void NotUsed(const fs::path& file, const OwnCheck& check) {
  if (check.fault == OwnFault::kSystem) WriteFailed(file, check.error);
  throw Error(OwnRefusalText(check), FailureKind::kPcFileRefused);
}

// A write of the journal that did not happen, named as the journal's.
void Check(const fs::path& file, const OwnWrite& written) {
  if (!written.refused) NotUsed(file, written.refused);
  if (written.error) WriteFailed(file, written.error);
}

// Replaces file with text so that either the old or the new journal
// survives a crash at any point: temporary file, fsync, rename (the caller
// syncs the folder). The folder and the temporary are the program's own.
void ReplaceDurably(const fs::path& file, const std::string& text) { Check(file, ReplaceOwnFile(file, text)); }

// Adds one record at the end of file and, when sync, makes it durable: one
// write and one fdatasync. A cut record left by a crash is cut off first (at
// whole_bytes), so that the new one follows the last whole record.
void Append(const fs::path& file, const std::string& record, std::optional<size_t> whole_bytes,
            bool sync) {
  Check(file, AppendToOwnFile(file, record, whole_bytes, sync));
}

// A clear of an upload or aside entry is made after its path left the unit
// (deleted or moved away); it need not be durable before the next change.
// Lost to a power cut, it leaves recovery a path to delete or move back that
// is no longer there, which recovery takes as done. Nothing brings a path
// back to the unit before a later record is written (each item records its
// upload or its set-aside first), and that record's fdatasync makes this one
// durable too, as the compaction at the end does.
bool NeedsOwnSync(JournalChangeKind kind) {
  // Only these two kinds are exempt, so a kind added later is synced unless it is listed here.
  return kind != JournalChangeKind::ClearUnitTemp && kind != JournalChangeKind::ClearAside;
}

void RemoveDurably(const fs::path& file) {
  // A file that is already absent counts as removed. The removal is only certain to survive a
  // power cut after SyncFolder, which the callers run next.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) WriteFailed(file, errno);
}

void SyncJournalFolder(const fs::path& file) {
  if (std::error_code ec = SyncFolder(file.parent_path())) WriteFailed(file, ec.value());
}

std::atomic<UnitJournal*> g_current{nullptr};

}  // namespace

bool ReadJournalFile(const fs::path& file, std::string& text, std::optional<std::string>& damage) {
  OwnCheck check;
  UniqueFd fd = OpenOwnFile(file, O_RDONLY, &check);
  if (!fd) {
    // no file, no journal; one that is not the program's own is never read
    // (nor later written through): the refusal is its damage
    if (check.fault != OwnFault::kSystem || (check.error != ENOENT && check.error != ENOTDIR))
      damage = check.fault == OwnFault::kSystem ? std::string("cannot be read") : OwnRefusalText(check);
    return false;
  }
  if (!ReadToEnd(fd.get(), text)) {
    damage = "cannot be read";
    return false;
  }
  return true;
}

fs::path JournalFolder() {
  // the base directory rules: a relative XDG_STATE_HOME is no setting at
  // all, so the folder never depends on where the program was started
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return fs::path(state) / "zelfwupd";
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env == '/') {
    home = env;
  } else if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir && *user->pw_dir == '/') {
    // started without HOME (a service, a bare environment): the user database says
    home = user->pw_dir;
  }
  if (home.empty())
    throw Error(FormatText(LoadLanguageString(text_id::kNoStateFolder), static_cast<uint32_t>(::geteuid())), FailureKind::kPcFile);
  return fs::path(home) / ".local" / "state" / "zelfwupd";
}

fs::path JournalPathForSerial(std::string_view serial) {
  bool plain = !serial.empty() && std::all_of(serial.begin(), serial.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  if (!plain) throw Error(FormatText("Unit serial number not usable for its journal: %ls", std::string(serial)),
                      FailureKind::kUnitSerialUnusable);
  return JournalFolder() / (std::string(serial) + ".journal");
}

UnitJournal::UnitJournal(fs::path file) : file_(std::move(file)) {
  std::string text;
  if (!ReadJournalFile(file_, text, damage_)) return;
  on_disk_ = true;
  // the compact form, then the records appended since it was written
  const size_t records_at = JournalRecordsStart(text);
  std::string why;
  std::optional<JournalEntries> compact = ParseJournal(std::string_view(text).substr(0, records_at), &why);
  if (!compact) {
    damage_ = std::move(why);
    return;
  }
  entries_ = std::move(*compact);
  for (const UnitTempEntry& t : entries_.temps) temp_paths_.insert(t.path);
  for (const TransactionEntry& t : entries_.transactions) IndexTransactionFiles(t);
  std::optional<JournalRecords> records =
      ParseJournalRecords(std::string_view(text).substr(records_at), &why);
  if (!records) {
    entries_ = {};
    temp_paths_.clear();
    file_index_.clear();
    damage_ = std::move(why);
    return;
  }
  replaying_ = true;
  UndoGuard replayed([this] { replaying_ = false; });
  for (const JournalChange& change : records->changes) Apply(change);
  if (records->torn) whole_bytes_ = records_at + records->whole_bytes;
}

UnitJournal::UnitJournal(UnitJournal&& other) noexcept
    : file_(std::move(other.file_)),
      entries_(std::move(other.entries_)),
      temp_paths_(std::move(other.temp_paths_)),
      file_index_(std::move(other.file_index_)),
      damage_(std::move(other.damage_)),
      on_disk_(other.on_disk_),
      whole_bytes_(other.whole_bytes_),
      appended_(std::exchange(other.appended_, 0)),
      change_hook_(std::move(other.change_hook_)) {}

UnitJournal::~UnitJournal() {
  try {
    Compact();
  } catch (const std::exception&) {
    // the records stand as they are: the next reading replays them
  }
}

void UnitJournal::Compact() {
  if (damage_ || appended_ == 0) return;
  if (entries_.empty()) {
    RemoveDurably(file_);
    on_disk_ = false;
  } else {
    ReplaceDurably(file_, FormatJournal(entries_));
  }
  SyncJournalFolder(file_);
  appended_ = 0;
  whole_bytes_.reset();
}

// Going through the public methods repeats their side effects as well, such as a transaction's
// file record taking its temporary name's upload entry with it. front() and *e.nand need the
// change to carry its entry, as the Record methods build it.
void UnitJournal::Apply(const JournalChange& change) {
  const JournalEntries& e = change.entries;
  switch (change.kind) {
    case JournalChangeKind::RecordUnitTemps:
      for (const UnitTempEntry& t : e.temps) RecordUnitTemps(t.kind, {t.path});
      break;
    case JournalChangeKind::ClearUnitTemp: ClearUnitTemp(change.key); break;
    case JournalChangeKind::RecordAside: RecordAside(e.asides.front()); break;
    case JournalChangeKind::ClearAside: ClearAside(change.key); break;
    case JournalChangeKind::RecordTransaction: {
      const TransactionEntry& t = e.transactions.front();
      RecordTransaction(t.id, t.phase, t.files);
      break;
    }
    case JournalChangeKind::RecordTransactionFile: {
      const TransactionEntry& t = e.transactions.front();
      RecordTransactionFile(t.id, t.phase, t.files.front());
      break;
    }
    case JournalChangeKind::ClearTransaction: ClearTransaction(change.key); break;
    case JournalChangeKind::RecordNand: RecordNand(*e.nand); break;
    case JournalChangeKind::ClearNand: ClearNand(); break;
    case JournalChangeKind::RecordPcKept: RecordPcKept(e.pc_kept.front()); break;
    case JournalChangeKind::ClearPcKept: ClearPcKept(change.key); break;
  }
}

// Called after entries_ took the change: the change is made durable before
// the caller touches the unit. While the journal is read back, the changes
// come from the file and nothing is written.
void UnitJournal::Save(const JournalChange& change) {
  if (replaying_) return;
  if (damage_)
    throw Error(FormatText("The unit's journal %ls is damaged (%ls)", file_.string(), *damage_), FailureKind::kJournalDamaged);
  const bool nand_changed = change.kind == JournalChangeKind::RecordNand || change.kind == JournalChangeKind::ClearNand;
  if (change_hook_) {
    try {
      change_hook_(true, nand_changed);
    } catch (...) {
      // the change is neither recorded nor made: the entries go back to
      // what the file holds, so that no later compaction writes it
      ReloadEntries();
      throw;
    }
  }
  if (entries_.empty()) {
    // no entries, no file
    RemoveDurably(file_);
    SyncJournalFolder(file_);
    on_disk_ = false;
    appended_ = 0;
    whole_bytes_.reset();
  } else if (!on_disk_) {
    ReplaceDurably(file_, FormatJournal(entries_));
    SyncJournalFolder(file_);
    on_disk_ = true;
  } else {
    Append(file_, FormatJournalRecord(change), whole_bytes_, NeedsOwnSync(change.kind));
    whole_bytes_.reset();
    ++appended_;
  }
  if (change_hook_) change_hook_(false, nand_changed);
}

void UnitJournal::ReloadEntries() {
  UnitJournal read(file_);
  entries_ = std::move(read.entries_);
  temp_paths_ = std::move(read.temp_paths_);
  file_index_ = std::move(read.file_index_);
  damage_ = std::move(read.damage_);
  on_disk_ = read.on_disk_;
  whole_bytes_ = read.whole_bytes_;
}

void UnitJournal::RecordUnitTemp(UnitTempKind kind, const std::string& path) {
  RecordUnitTemps(kind, {path});
}

// All names share one record and thus one sync, however many there are. The list, its index and
// the change are filled together, since EraseUnitTemp trusts the index to say whether the list
// holds a path.
void UnitJournal::RecordUnitTemps(UnitTempKind kind, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  JournalChange change{JournalChangeKind::RecordUnitTemps, {}, {}};
  for (const std::string& path : paths) {
    entries_.temps.push_back({kind, path});
    temp_paths_.insert(path);
    change.entries.temps.push_back({kind, path});
  }
  Save(change);
}

bool UnitJournal::EraseUnitTemp(const std::string& path) {
  // most paths asked for hold no entry (every name a move frees is asked
  // for): those are answered without going through the list
  auto held = temp_paths_.find(path);
  if (held == temp_paths_.end()) return false;
  // Erasing by key drops every copy of the path, matching the next line, which removes all its
  // entries whether upload or handler. Erasing only the found one would leave the index claiming
  // an entry that is gone.
  temp_paths_.erase(path);
  std::erase_if(entries_.temps, [&](const UnitTempEntry& t) { return t.path == path; });
  return true;
}

void UnitJournal::ClearUnitTemp(const std::string& path) {
  if (EraseUnitTemp(path)) Save({JournalChangeKind::ClearUnitTemp, {}, path});
}

void UnitJournal::RecordAside(const AsideEntry& aside) {
  entries_.asides.push_back(aside);
  JournalChange change{JournalChangeKind::RecordAside, {}, {}};
  change.entries.asides.push_back(aside);
  Save(change);
}

void UnitJournal::ClearAside(const std::string& aside_path) {
  if (std::erase_if(entries_.asides, [&](const AsideEntry& a) { return a.aside == aside_path; }) == 0)
    return;
  Save({JournalChangeKind::ClearAside, {}, aside_path});
}

void UnitJournal::RecordTransaction(const std::string& id, TransactionPhase phase,
                                    std::vector<TransactionFile> files) {
  auto t = std::find_if(entries_.transactions.begin(), entries_.transactions.end(),
                        [&](const TransactionEntry& e) { return e.id == id; });
  JournalChange change{JournalChangeKind::RecordTransaction, {}, {}};
  // The change gets its own copy of files before the vector is moved into entries_ below.
  change.entries.transactions.push_back({id, phase, files});
  if (t == entries_.transactions.end()) {
    entries_.transactions.push_back({id, phase, std::move(files)});
    // push_back may have moved the vector's storage, so t is looked up anew before it is used.
    t = entries_.transactions.end() - 1;
  } else {
    *t = {id, phase, std::move(files)};
  }
  IndexTransactionFiles(*t);
  Save(change);
}

void UnitJournal::RecordTransactionFile(const std::string& id, TransactionPhase phase,
                                        const TransactionFile& file) {
  auto t = std::find_if(entries_.transactions.begin(), entries_.transactions.end(),
                        [&](const TransactionEntry& e) { return e.id == id; });
  if (t == entries_.transactions.end()) {
    entries_.transactions.push_back({id, phase, {file}});
    IndexTransactionFiles(entries_.transactions.back());
  } else {
    // The phase is set even when the file's record is a repeat, and Save then still writes the
    // change.
    t->phase = phase;
    // one record per move, in order: two children of one target chain, each
    // keeping the version before it (only a repeat of the same record is one)
    if (!HoldsTransactionFile(*t, file)) {
      // The size before push_back is the position the file is about to get: with two files held,
      // the new one is indexed at 2.
      file_index_[id].emplace(file.target, t->files.size());
      t->files.push_back(file);
    }
  }
  // the transaction's record of the move now answers for its new version's
  // temporary name (recovery deletes it with the move's roll-back or
  // clean-up), so that name's own entry goes in the same record
  if (!file.new_temp.empty()) EraseUnitTemp(file.new_temp);
  JournalChange change{JournalChangeKind::RecordTransactionFile, {}, {}};
  change.entries.transactions.push_back({id, phase, {file}});
  Save(change);
}

void UnitJournal::IndexTransactionFiles(const TransactionEntry& transaction) {
  auto& index = file_index_[transaction.id];
  // Old positions are dropped first, as RecordTransaction may have replaced the files with a
  // shorter list and HoldsTransactionFile would index past its end.
  index.clear();
  for (size_t i = 0; i < transaction.files.size(); ++i) index.emplace(transaction.files[i].target, i);
}

bool UnitJournal::HoldsTransactionFile(const TransactionEntry& transaction,
                                       const TransactionFile& file) const {
  auto index = file_index_.find(transaction.id);
  if (index == file_index_.end()) return false;
  // Only files with the same target are compared in full, which keeps the check short in a
  // transaction of many files. One target may have several, hence the range.
  auto [first, last] = index->second.equal_range(file.target);
  return std::any_of(first, last, [&](const auto& at) { return transaction.files[at.second] == file; });
}

void UnitJournal::ClearTransaction(const std::string& id) {
  file_index_.erase(id);
  std::erase_if(entries_.transactions, [&](const TransactionEntry& t) { return t.id == id; });
  Save({JournalChangeKind::ClearTransaction, {}, id});
}

void UnitJournal::RecordPcKept(const PcKeptEntry& kept) {
  entries_.pc_kept.push_back(kept);
  JournalChange change{JournalChangeKind::RecordPcKept, {}, {}};
  change.entries.pc_kept.push_back(kept);
  Save(change);
}

void UnitJournal::ClearPcKept(const std::string& target) {
  if (std::erase_if(entries_.pc_kept, [&](const PcKeptEntry& k) { return k.target == target; }) == 0)
    return;
  Save({JournalChangeKind::ClearPcKept, {}, target});
}

void UnitJournal::RecordNand(const NandEntry& nand) {
  // The single NAND entry is overwritten whole, so a caller moving to the next phase has to pass
  // the paths, sizes and backup check again or lose them.
  entries_.nand = nand;
  JournalChange change{JournalChangeKind::RecordNand, {}, {}};
  change.entries.nand = nand;
  Save(change);
}

void UnitJournal::ClearNand() {
  entries_.nand.reset();
  Save({JournalChangeKind::ClearNand, {}, {}});
}

// Only the pointer is kept, without ownership. The journal must outlive its time as the current
// one, so it has to be replaced or set to nullptr before it is destroyed.
void SetCurrentJournal(UnitJournal* journal) { g_current.store(journal); }
UnitJournal* CurrentJournal() { return g_current.load(); }

}  // namespace zelfw
