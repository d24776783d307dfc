#pragma once
// The remote calls and bytes a plan costs on the link, item kind by item
// kind, as the engine makes them: what the time remaining and the plan's
// estimate price. bench/README.md lists the calls of each kind.
#include <cstdint>

#include "package/child_list.h"
#include "package/plan/package_plan.h"
#include "platform/base/link_presets.h"
#include "platform/output/time_remaining.h"

namespace zelfw {

RunWork PlanWork(const PackagePlan& plan, bool read_back);
// The work of items once validated, without reading their images.
RunWork PlannedRunWork(const ChildList& items, bool read_back);

// Seconds the work takes on the link, rounded up.
uint64_t EstimatedSeconds(const RunWork& work, const LinkFigures& link);

}  // namespace zelfw
