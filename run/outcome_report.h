#pragma once
// What the front ends show the user at the end of a run that did not apply
// the whole package, so that the reason is where they look and not only in
// the log.
#include <string>
#include <vector>

#include "run/update_host.h"

namespace zelfw {

// One paragraph per entry, in the user's language: for a failed run text
// 10103, the failure and, when the link was lost, text 10107; for a run
// that finished with the link lost after its items, that it did and what
// is left (text 10630); for one that left files the next run deletes, text
// 10631; for transactions undone, which ones and why. Empty for a complete
// run that left nothing.
std::vector<std::string> OutcomeReport(const UpdateOutcome& outcome);

// The same, told plainly (what the front ends show): the reason and what to
// do next first; then, for a failure, the engine's text as the detail below
// text 10701, or the undone transactions one per entry. Empty for a
// complete run.
std::vector<std::string> ExplainedOutcomeReport(const UpdateOutcome& outcome);

}  // namespace zelfw
