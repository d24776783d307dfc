#pragma once
// Room on the PC, checked before the unit's NAND or any of its files is
// touched: a full disk found half-way through would leave the unit with its
// NAND unmounted or an item half done.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "package/child_list.h"

namespace zelfw {

struct PcRoomNeed {
  std::filesystem::path folder;  // made when missing; its nearest existing parent is measured
  uint64_t bytes = 0;
};

// Room a journal may need during one run: its records are small and the
// file is rewritten compactly at the end.
inline constexpr uint64_t kJournalRoom = 256 * 1024;

// The most bytes the working copies of the INI items in `items` (those
// inside transactions too) can hold at once.
uint64_t WorkingCopyBytes(const ChildList& items);

// Adds up the needs of folders on one file system and throws Error with
// text 10602 (the folder and the bytes missing) for the first file system
// that has less free room; text 10601 when the room cannot be told.
void CheckPcRoom(const std::vector<PcRoomNeed>& needs);

// Text 10602 for a folder on this PC that lacks `missing` bytes (10832 for one).
std::string PcNoRoomText(const std::string& folder, uint64_t missing);

}  // namespace zelfw
