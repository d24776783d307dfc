// Fuzzes the reading of a unit's journal: the compact part and the records
// appended after it. A text either is a journal or is reported as damaged;
// compact entries read must write back to the same entries, and every
// record read must write back to a record that reads as the same change.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "device/journal/journal_records.h"
#include "device/journal/unit_journal.h"

namespace {

void CheckCompact(std::string_view text) {
  std::string damage;
  std::optional<zelfw::JournalEntries> entries = zelfw::ParseJournal(text, &damage);
  if (!entries) {
    if (damage.empty()) std::abort();
    return;
  }
  std::optional<zelfw::JournalEntries> again = zelfw::ParseJournal(zelfw::FormatJournal(*entries), nullptr);
  if (!again || *again != *entries) std::abort();
}

void CheckRecords(std::string_view text) {
  std::string damage;
  std::optional<zelfw::JournalRecords> records = zelfw::ParseJournalRecords(text, &damage);
  if (!records) {
    if (damage.empty()) std::abort();
    return;
  }
  if (records->whole_bytes > text.size() || (!records->torn && records->whole_bytes != text.size()))
    std::abort();
  for (const zelfw::JournalChange& change : records->changes) {
    std::optional<zelfw::JournalRecords> again =
        zelfw::ParseJournalRecords(zelfw::FormatJournalRecord(change), nullptr);
    if (!again || again->torn || again->changes.size() != 1) std::abort();
    const zelfw::JournalChange& read = again->changes.front();
    if (read.kind != change.kind || read.entries != change.entries || read.key != change.key)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t records_at = zelfw::JournalRecordsStart(text);
  CheckCompact(text.substr(0, records_at));
  CheckRecords(text.substr(records_at));
  return 0;
}
