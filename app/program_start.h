#pragma once
// The start both programs share: the folder they run from (where the
// language libraries and the sample unit lie) and the unit they talk to.
#include <string>

#include "app/unit_selection.h"

namespace zelfw {

// The folder of the running program (the current directory if it cannot be told).
std::string ProgramDir();

// Chooses the unit from the option, $ZELFW_UNIT or the default, and makes it
// the link. A default unit made on first use gets the sample unit's files
// staged beside the program; the choice's notice says so. Throws Error on a
// malformed choice.
UnitChoice StartUnit(const std::string& unit_option, const std::string& program_dir);

}  // namespace zelfw
