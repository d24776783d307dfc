#pragma once
// Whether the display Qt is about to open can be opened at all. Qt ends the
// process with its own abort when it cannot; the wizard asks first, so that
// it can end with its own message in the user's language and status 3.
#include <optional>
#include <string>

namespace zelfw {

// The name of the display that cannot be opened (":99", a Wayland socket),
// or nullopt when it can, or when the platform chosen is not one this
// checks (offscreen, a plugin named on the command line).
std::optional<std::string> DisplayThatCannotBeOpened(int argc, char** argv);

}  // namespace zelfw
