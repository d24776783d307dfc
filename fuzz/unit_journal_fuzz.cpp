// Fuzzes the reading of a unit's journal. A text either is a journal or is
// reported as damaged; a journal read must write back to the same entries.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "device/journal/unit_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string damage;
  std::optional<zelfw::JournalEntries> entries = zelfw::ParseJournal(text, &damage);
  if (!entries) {
    if (damage.empty()) std::abort();
    return 0;
  }
  std::optional<zelfw::JournalEntries> again = zelfw::ParseJournal(zelfw::FormatJournal(*entries), nullptr);
  if (!again || *again != *entries) std::abort();
  return 0;
}
