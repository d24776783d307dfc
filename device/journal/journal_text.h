#pragma once
// The journal's compact text form.
//
// File format: UTF-8 text, one entry per line, fields separated by a tab.
// '%', tab, CR and LF inside a field are written as %25, %09, %0D, %0A.
//
//   zelfwupd-journal 1                                   first line, always
//   upload <unit path>                                   a temporary name on the unit
//   handler <unit path>                                  the handler library's copy
//   aside <aside path> <target path> <size>              a file set aside from target
//   transaction <id> <phase>                             preparing|installing|installed|cleaning
//   file <id> <target> <new temp> <aside> <new size> <old size>
//                                                        one target of transaction id; aside
//                                                        empty and old size "-" when the
//                                                        target had no old version; new
//                                                        temp empty for a removal
//   pckept <target> <PC copy> <old size> <new size>      a target being written in place, its
//                                                        old version kept in the PC copy
//   nand <phase> <backup path> <handler path> <blocks> <block size> [<backup size> <crc-64>]
//                                                        reading|read-complete|scanning|
//                                                        formatting|writing; the backup's
//                                                        size and CRC-64/WE (16 hex digits)
//                                                        once its read is complete (a line
//                                                        of an earlier version lacks them)
//
// A file line follows the transaction line of its id. One target may have
// several file lines (two children of the transaction change it); they are
// in the order of their moves and are undone in the reverse order. The
// appended records follow the compact lines. Anything else makes the journal
// damaged: it is reported and kept as it is, never rewritten.
#include <optional>
#include <string>
#include <string_view>

#include "device/journal/journal_entries.h"

namespace zelfw {

// The text of a journal file, and its reading. ParseJournal returns nothing
// and sets *damage (with the line number) for a text that is not a journal.
std::string FormatJournal(const JournalEntries& entries);
std::optional<JournalEntries> ParseJournal(std::string_view text, std::string* damage);

}  // namespace zelfw
