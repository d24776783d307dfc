#pragma once
// Failures of the update engine and the link carry the exact English text
// that ends up in the log, and, where the program raises them itself, what
// kind of failure they are (for the plain reason the user is shown).
#include <stdexcept>
#include <string>

#include "platform/base/failure_kind.h"

namespace zelfw {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text, FailureKind kind = FailureKind::kUntold)
      : std::runtime_error(text), kind_(kind) {}
  FailureKind kind() const { return kind_; }

 private:
  FailureKind kind_;
};

// The kind a standard exception carries; kUntold for one that is not ours.
inline FailureKind KindOf(const std::exception& failure) {
  const auto* own = dynamic_cast<const Error*>(&failure);
  return own ? own->kind() : FailureKind::kUntold;
}

// Out of memory inside the XML layer. Deliberately not a std::exception: the
// worker and the package document have distinct exits for failures that are
// not standard exceptions, and those exits must stay reachable.
struct OutOfMemoryError {
  const char* where = "";
};

}  // namespace zelfw
