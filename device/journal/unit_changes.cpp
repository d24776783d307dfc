/*
 * Notes file moves on the unit in the current journal, and does nothing when there is none. While
 * a TransactionNotes is active on the thread, installs and removals are filed under its
 * transaction; otherwise a file set aside gets an entry of its own. The usual course is Begin,
 * Installing, Cleaning and Resolved, the last of which takes the transaction out of the journal.
 */
#include "device/journal/unit_changes.h"

#include <algorithm>
#include <atomic>

#include "device/journal/unit_journal.h"

namespace zelfw {
namespace {

// The transaction whose children are moving files on this thread; "" outside
// one. A run's engine works on one thread.
thread_local std::string t_transaction;

std::atomic<uint32_t> g_next_transaction{1};

const TransactionEntry* FindTransaction(const UnitJournal& journal, const std::string& id) {
  const auto& all = journal.entries().transactions;
  auto t = std::find_if(all.begin(), all.end(), [&](const TransactionEntry& e) { return e.id == id; });
  return t == all.end() ? nullptr : &*t;
}

void NoteTransactionFile(UnitJournal& journal, const TransactionFile& file) {
  const TransactionEntry* t = FindTransaction(journal, t_transaction);
  // Keeps the phase already on record, so that noting a file does not move the transaction on or
  // back.
  journal.RecordTransactionFile(t_transaction, t ? t->phase : TransactionPhase::Preparing, file);
}

}  // namespace

void NoteUpload(const std::string& temp) {
  if (UnitJournal* journal = CurrentJournal()) journal->RecordUnitTemp(UnitTempKind::Upload, temp);
}

void NoteInstall(const std::string& source, uint64_t new_size, const std::string& target,
                 const std::string& aside, std::optional<uint64_t> old_size) {
  UnitJournal* journal = CurrentJournal();
  if (!journal) return;
  if (!t_transaction.empty()) {
    // Without an aside path no old file is kept, so its size is left out too.
    NoteTransactionFile(*journal, {target, source, aside, new_size, aside.empty() ? std::nullopt : old_size});
  } else if (!aside.empty()) {
    journal->RecordAside({aside, target, old_size.value_or(0)});
  }
}

void NoteRemovalAside(const std::string& target, const std::string& aside, uint64_t size) {
  UnitJournal* journal = CurrentJournal();
  if (!journal) return;
  // An empty source and a new size of 0 mark a file that is removed with nothing put in its place.
  if (!t_transaction.empty())
    NoteTransactionFile(*journal, {target, "", aside, 0, size});
  else
    journal->RecordAside({aside, target, size});
}

void NoteGone(const std::string& path) {
  UnitJournal* journal = CurrentJournal();
  if (!journal) return;
  // The path alone does not tell which kind of entry it has, so both are cleared.
  journal->ClearUnitTemp(path);
  journal->ClearAside(path);
}

TransactionNotes::TransactionNotes() : id_("t" + std::to_string(g_next_transaction++)) {}

// Ends only the thread's mark: a transaction never resolved stays in the journal.
TransactionNotes::~TransactionNotes() { Stop(); }

void TransactionNotes::Begin() {
  // Recorded before the thread is marked, so the entry exists by the time files are noted under
  // it.
  SetPhase(TransactionPhase::Preparing);
  t_transaction = id_;
}

void TransactionNotes::Installing() {
  SetPhase(TransactionPhase::Installing);
  t_transaction = id_;
}

void TransactionNotes::Cleaning() {
  // Stopped first, so that file moves during the cleaning are not added to the transaction.
  Stop();
  SetPhase(TransactionPhase::Cleaning);
}

void TransactionNotes::Stop() {
  // Another transaction's mark is left alone.
  if (t_transaction == id_) t_transaction.clear();
}

void TransactionNotes::Resolved() {
  Stop();
  if (!recorded_) return;
  if (UnitJournal* journal = CurrentJournal()) journal->ClearTransaction(id_);
  recorded_ = false;
}

void TransactionNotes::SetPhase(TransactionPhase phase) {
  UnitJournal* journal = CurrentJournal();
  if (!journal) return;
  const TransactionEntry* t = FindTransaction(*journal, id_);
  // The files noted so far are passed along again, so a change of phase does not lose them.
  journal->RecordTransaction(id_, phase,
                             t ? t->files : std::vector<TransactionFile>{});
  recorded_ = true;
}

}  // namespace zelfw
