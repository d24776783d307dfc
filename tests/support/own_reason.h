#pragma once
// Every run of the engine's tests is also a walk over the failures the
// program can produce: a failure of the program's own must reach the user
// with a reason of its own, never as "unknown", which is left for texts
// that come from outside (a unit's own error).
#include "run/update_host.h"

namespace zelfw::testing {

// Fails the current test when the outcome's reason is "unknown".
void ExpectReasonOfItsOwn(const UpdateOutcome& outcome);

}  // namespace zelfw::testing
