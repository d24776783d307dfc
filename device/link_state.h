#pragma once
// Whether the failure that ended a run was the loss of the link: the unit was
// pulled out or stopped answering. Such a run is told apart from other
// failures, because the next run with the unit puts its leftovers right.
#include <functional>

#include "device/fw_rapi.h"

namespace zelfw {

// True when the link's last error is 1167 (not connected), when a probe of
// the unit's root fails with 1167, or when unit_present (the device source's
// view: udev, or a simulated unit's plug state) says the unit is gone. Call
// it first when a run failed, before anything is undone on the unit: the
// undo's own calls would overwrite the last error.
bool LinkLost(zelCFWRAPI& rapi, const std::function<bool()>& unit_present = {});

// Whether the link is down now, asked of the unit alone (a probe of its root
// failing with 1167): a single call that failed earlier does not count. For
// the checks made after work went on, such as after a transaction's roll-back
// or at the end of the package.
bool LinkDown(zelCFWRAPI& rapi);

}  // namespace zelfw
