#pragma once
// Runs an undo step when the scope is left, unless the work was committed.
#include <utility>

namespace zelfw {

template <typename F>
class UndoGuard {
 public:
  explicit UndoGuard(F undo) : undo_(std::move(undo)) {}
  UndoGuard(const UndoGuard&) = delete;
  UndoGuard& operator=(const UndoGuard&) = delete;
  ~UndoGuard() {
    if (!active_) return;
    try {
      undo_();
    } catch (...) {
      // the failure that brought us here is the one to report
    }
  }
  void Commit() { active_ = false; }

 private:
  F undo_;
  bool active_ = true;
};

}  // namespace zelfw
