#pragma once
// The unit's own mark of an unfinished update: a value beside "Mode" and
// "Progress" under the shell key of the unit's registry, which says that an
// update is in progress, from which PC and user, where its journal lies on
// that PC and, once the NAND step has begun, where the NAND backup is, with
// its size and CRC-64 once the read is complete. A run on any PC, as any
// user, finds it; only a run that can reach the named journal acts on it.
//
// Text of the value (REG_SZ), fields separated by ';', '%', ';', '=' and
// control characters inside a value written as %XX:
//
//   zelfwupd-mark 1;host=H;user=U;since=2027-01-03T08:45:12Z;journal=/abs/path;
//   nand=none|reading|read|rewriting;backup=/abs/path;size=N;crc64=16 hex digits
//
// backup, size and crc64 are there only while the NAND step is recorded
// (size and crc64 once its read is complete). An empty value, or none, is
// no mark: the mark is cleared by writing the empty text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/journal/unit_journal.h"

namespace zelfw {

class zelCFWRAPI;

inline constexpr const char* kUnitMarkValue = "zelFWUpdMark";

// How far the NAND step had gone. From kRewriting on, the backup on the PC
// that recorded it is the only complete copy of the unit's NAND.
enum class MarkNand { kNone, kReading, kRead, kRewriting };

struct UnitMark {
  std::string host;
  std::string user;
  std::string since;    // UTC, when the run wrote its first mark
  std::string journal;  // absolute path on that PC
  MarkNand nand = MarkNand::kNone;
  std::string backup;   // absolute path on that PC; empty without a NAND step
  std::optional<NandBackupCheck> backup_check;
  bool operator==(const UnitMark&) const = default;
};

// The mark's NAND state as the journal's NAND entry says it.
void MirrorNandEntry(const std::optional<NandEntry>& nand, UnitMark& mark);

std::string FormatUnitMark(const UnitMark& mark);
// Nothing, with *why set, for a text that is not a mark this program reads.
std::optional<UnitMark> ParseUnitMark(std::string_view text, std::string* why);

struct FoundMark {
  std::optional<UnitMark> mark;
  // Set when the unit holds a value under the mark's name that is not a
  // mark: why it cannot be read.
  std::optional<std::string> unreadable;
  std::string text;  // the value as the unit holds it
  bool any() const { return mark || unreadable; }
};

// Reads the mark under the open shell key. Throws Error when the unit does
// not answer.
FoundMark ReadUnitMark(zelCFWRAPI& rapi);
// Writes the mark, or clears it; Error when the unit refuses.
void WriteUnitMark(zelCFWRAPI& rapi, const UnitMark& mark);
void ClearUnitMark(zelCFWRAPI& rapi);

// "reading", "read", "rewriting" or "none".
std::string_view MarkNandName(MarkNand nand);

}  // namespace zelfw
