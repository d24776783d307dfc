// Fuzzes the reading of the unit's mark of an unfinished update, a value
// the program reads from the unit's registry: a text either is a mark or
// is refused with a reason, and a mark read writes back to the same mark.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "device/unit_mark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const std::optional<zelfw::UnitMark> mark = zelfw::ParseUnitMark(text, &why);
  if (!mark) {
    if (why.empty()) std::abort();
    return 0;
  }
  const std::optional<zelfw::UnitMark> again = zelfw::ParseUnitMark(zelfw::FormatUnitMark(*mark), nullptr);
  if (!again || *again != *mark) std::abort();
  return 0;
}
