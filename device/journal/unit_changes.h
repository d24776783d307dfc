#pragma once
// The engine's changes on the unit, noted in the run's journal before they
// are made (write-ahead), so that the next run can put right what a pulled
// cable cut short. Without a current journal every note does nothing; a note
// that cannot be written throws, and the change must then not be made.
//
// Outside a transaction a set-aside target is an aside entry: recovery moves
// it back while its target is missing and deletes it once the new file is in
// place. Inside one (between TransactionNotes::Begin and Cleaning) the moves
// are the transaction's files instead, so that recovery rolls them back or
// cleans them up together.
#include <cstdint>
#include <optional>
#include <string>

#include "device/journal/unit_journal.h"

namespace zelfw {

// A temporary name about to receive new content.
void NoteUpload(const std::string& temp);
// source (of new_size bytes) is about to go onto target; an existing target
// of old_size bytes is first moved to aside ("" and nothing when none).
void NoteInstall(const std::string& source, uint64_t new_size, const std::string& target,
                 const std::string& aside, std::optional<uint64_t> old_size);
// target (of size bytes) is about to be moved to aside to be removed.
void NoteRemovalAside(const std::string& target, const std::string& aside, uint64_t size);
// path was deleted or moved away: an upload or aside entry of it is resolved.
void NoteGone(const std::string& path);

// The journal entry of one transaction, from the preparation of its children
// to the end of its commit or roll-back.
class TransactionNotes {
 public:
  TransactionNotes();
  ~TransactionNotes();
  TransactionNotes(const TransactionNotes&) = delete;
  TransactionNotes& operator=(const TransactionNotes&) = delete;

  // Preparing: the children's moves from here on are the transaction's.
  void Begin();
  // Installing: the new versions go in while the old ones are kept.
  void Installing();
  // Cleaning: every new version is in place; only the old ones are left.
  void Cleaning();
  // The moves from here on (a roll-back's) are no longer the transaction's.
  void Stop();
  // Everything resolved: the entry goes.
  void Resolved();

 private:
  void SetPhase(TransactionPhase phase);

  std::string id_;
  bool recorded_ = false;
};

}  // namespace zelfw
