#pragma once
// What the update worker needs from whoever started it (the wizard sheet or
// the terminal front end), and the outcome it hands back.
#include <optional>
#include <string>
#include <vector>

#include "package/update_package.h"

namespace zelfw {

// How a run ended, as the worker hands it to whoever started it.
struct UpdateOutcome {
  // The run offered Finish.
  bool finished = false;
  // Why it stopped, as its log says (trailing white space removed); empty
  // when it finished.
  std::string failure_text;
  // Transactions undone while the run went on: that part of the package
  // did not happen, although the run finished.
  std::vector<UndoneTransaction> undone;
  // The link was lost (the unit pulled out or no longer answering): the next
  // run with this unit puts right what was left half-done.
  bool disconnected = false;
  // Refused at once: another program runs an update of this unit. Nothing
  // on the unit or in its journal was touched.
  bool unit_busy = false;
  // Finished with every item applied.
  bool complete() const { return finished && undone.empty(); }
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
