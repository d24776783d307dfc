#pragma once
// What the desk's tools for one unit (journal, nand, mark) share: their
// words on the terminal, the unit's serial and the unit's lock.
#include <optional>
#include <string>

#include "app/unit_selection.h"
#include "run/unit_lock.h"

namespace zelfw::cli {

void Say(const std::string& text);
void SayError(const std::string& text);

// The chosen unit's serial, or nothing after saying that no unit is there.
std::optional<std::string> SerialOf(const UnitChoice& unit);

// The unit's lock for a desk tool, as an update takes it; the exit status
// when another program holds it or it cannot be taken.
std::optional<int> TakeUnitLock(UnitLock& lock, const std::string& serial);

// The CRC-64 as the program writes it: 16 hexadecimal digits.
std::string Crc64Text(uint64_t crc);

}  // namespace zelfw::cli
