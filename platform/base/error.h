#pragma once
// Failures of the update engine and the link carry the exact English text
// that ends up in the log.
#include <stdexcept>
#include <string>

namespace zelfw {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
};

// Out of memory inside the XML layer. Deliberately not a std::exception: the
// worker and the package document have distinct exits for failures that are
// not standard exceptions, and those exits must stay reachable.
struct OutOfMemoryError {
  const char* where = "";
};

}  // namespace zelfw
