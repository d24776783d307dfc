#pragma once
// The journal's appended records. During a run every change to the journal
// is one record added at the end of its file (one durable write, not a
// rewrite of the whole file); the file goes back to its compact form (see
// unit_journal.h) when the run ends or recovery finishes.
//
// A record is a frame line and a payload:
//
//   @<change> <payload bytes> <CRC-64/WE of the payload, 16 hex digits>
//   <payload>
//
// The payload of a change that adds or sets entries is those entries as the
// compact form writes them (its lines without the first), so that a field
// an entry gains is carried by the records without a change here; the
// payload of a clearing change is its key (path or id) as one escaped field
// and a line feed, or nothing.
//
// A crash can cut the last record short. A last record that is incomplete
// or whose checksum does not match was never made durable: its change had
// not been made on the unit, and it is ignored. A bad record followed by
// others is damage.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/journal/unit_journal.h"

namespace zelfw {

enum class JournalChangeKind : uint8_t {
  RecordUnitTemps,        // entries.temps, one or several names in one record
  ClearUnitTemp,          // key: the path
  RecordAside,            // entries.asides[0]
  ClearAside,             // key: the aside path
  RecordTransaction,      // entries.transactions[0] with all its files
  RecordTransactionFile,  // entries.transactions[0] with its one file
  ClearTransaction,       // key: the id
  RecordNand,             // entries.nand
  ClearNand,
  RecordPcKept,           // entries.pc_kept[0]
  ClearPcKept,            // key: the target
};

// One change as UnitJournal's methods make it.
struct JournalChange {
  JournalChangeKind kind = JournalChangeKind::ClearNand;
  JournalEntries entries;  // what a recording change carries
  std::string key;         // what a clearing change names
};

// The record of one change, frame line included.
std::string FormatJournalRecord(const JournalChange& change);

// What follows the compact part of a journal file.
struct JournalRecords {
  std::vector<JournalChange> changes;  // in file order
  size_t whole_bytes = 0;              // bytes up to the end of the last good record
  bool torn = false;                   // a cut or damaged last record was left out
};

// Reads the records of text (which starts with the first frame line).
// Nothing, with *damage set, when a record other than the last is bad.
std::optional<JournalRecords> ParseJournalRecords(std::string_view text, std::string* damage);

// Where the records of a journal file's text begin: the first line that
// starts with '@' (no line of the compact form does); text.size() when none.
size_t JournalRecordsStart(std::string_view text);

}  // namespace zelfw
