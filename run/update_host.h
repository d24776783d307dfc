#pragma once
// What the update worker needs from whoever started it (the wizard sheet or
// the terminal front end).
#include <optional>
#include <string>

namespace zelfw {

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
