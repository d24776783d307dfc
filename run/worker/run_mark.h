#pragma once
// The unit's mark of this run (device/unit_mark.h). Before the run puts
// anything right or changes anything, it reads what the unit carries: a
// mark of its own journal is left to that journal's recovery; a mark of a
// journal this PC can reach (another state folder of the same user) is put
// right from that journal under its lock; any other mark stops the run,
// untouched, with a text that says where the update was cut short and where
// its NAND backup is. While the run's journal holds anything another PC
// could not put right (a NAND step, a transaction, a file set aside or kept
// on the PC), the unit carries the run's mark, written before the journal's
// record that puts something at stake and cleared before the record that
// leaves nothing at stake.
#include <optional>
#include <string>

#include "device/journal/unit_journal.h"
#include "device/unit_mark.h"
#include "platform/base/error.h"

namespace zelfw {

class zelCFWRAPI;

// A run stopped by what the unit's mark says; nothing was changed.
class UnitMarkRefusal : public Error {
 public:
  explicit UnitMarkRefusal(const std::string& text, bool busy = false)
      : Error(text, busy ? FailureKind::kUnitLocked : FailureKind::kUnitMarkedElsewhere), busy_(busy) {}
  // Another program is putting the cut update right at this moment.
  bool busy() const { return busy_; }

 private:
  bool busy_;
};

// Whether the journal holds nothing that a run elsewhere could not put
// right: uploads and handler copies left on the unit are only in the way.
bool SettledForMark(const JournalEntries& entries);

// The text that tells a user where a cut update's mark points (texts 10780
// to 10782).
std::string MarkedElsewhereText(const UnitMark& mark, const std::string& serial);

class RunMark {
 public:
  // Follows `journal` from now on (its after-change hook).
  RunMark(zelCFWRAPI& rapi, UnitJournal& journal, std::string serial);
  ~RunMark();
  RunMark(const RunMark&) = delete;
  RunMark& operator=(const RunMark&) = delete;

  // Reads the unit's mark and settles what it names before the run's own
  // recovery. Throws UnitMarkRefusal when the run must not go on, Error when
  // the unit does not answer or another journal it recovers from fails.
  void Settle();
  // After the run's own recovery: a mark nothing answers for any more goes.
  void AfterRecovery();
  // Clears the run's own mark when its journal is settled (a mark it found
  // and did not answer for stays); stops following the journal. Never
  // throws: a mark left behind is put right by the next run.
  void Finish() noexcept;

 private:
  bool Ours(const UnitMark& mark) const;
  void RecoverFromJournalHere(const std::string& path);
  void OnJournalChange(bool before, bool nand_changed);
  void Write();

  zelCFWRAPI& rapi_;
  UnitJournal& journal_;
  std::string serial_;
  std::string since_;
  bool present_ = false;   // the unit carries a mark (found, or written by this run)
  bool written_ = false;   // and it is this run's, as its journal stands
  bool following_ = true;  // the journal's changes are mirrored
};

}  // namespace zelfw
