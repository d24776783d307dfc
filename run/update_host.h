#pragma once
// What the update worker needs from whoever started it (the wizard sheet or
// the terminal front end), and the outcome it hands back.
#include <optional>
#include <string>
#include <vector>

#include "package/no_room.h"
#include "package/update_package.h"
#include "platform/base/failure_kind.h"

namespace zelfw {

// How a run ended, as the worker hands it to whoever started it.
struct UpdateOutcome {
  // The run offered Finish.
  bool finished = false;
  // Why it stopped, as its log says (trailing white space removed); empty
  // when it finished.
  std::string failure_text;
  // What kind of failure that was, as the program told it where it raised
  // it; kUntold for a failure known only by its text (the unit's own error).
  FailureKind failure_kind = FailureKind::kUntold;
  // Transactions undone while the run went on: that part of the package
  // did not happen, although the run finished.
  std::vector<UndoneTransaction> undone;
  // The link was lost (the unit pulled out or no longer answering): the next
  // run with this unit puts right what was left half-done. Set whatever else
  // happened; with finished, every item was applied (or undone while the
  // link was still there) and the link went before clean-up or the restart.
  bool disconnected = false;
  // The package was refused before the unit was touched: its signature or
  // a file did not check out, or it is unsigned where a signature is required.
  bool refused = false;
  // The trusted key that signed the package, by name; empty when unsigned.
  std::string signer;
  // Files the run no longer needed but could not delete from the unit; the
  // journal keeps them for the next run to delete.
  size_t leftovers = 0;
  // Finished with every item applied and the link kept to the end.
  bool complete() const { return finished && undone.empty() && !disconnected; }
  // The failure was an item that does not fit the unit: which, where and by
  // how much (the failure text alone does not say).
  std::optional<NoRoom> no_room;
  // Refused at once: another program runs an update of this unit. Nothing
  // on the unit or in its journal was touched.
  bool unit_busy = false;
  // Refused at once: the unit carries the mark of an update cut short that
  // this run cannot put right (on another PC, by another user, or with its
  // journal gone). Nothing on the unit was changed.
  bool marked_elsewhere = false;
};

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // The connected unit's model code as the welcome page stored it ("-1" or
  // four characters); nullopt when none was stored.
  virtual std::optional<std::string> ModelCode() const = 0;
  // The progress page's UpdateFinished: only Finish is offered from now on.
  // Called on the worker thread; must not block on the UI thread.
  virtual void UpdateFinished() = 0;
  // Makes the sheet's Cancel button visible again after a failed run.
  virtual void ShowCancel() = 0;
};

}  // namespace zelfw
