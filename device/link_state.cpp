/*
 * Tells a lost link from other failures by the last error, the caller's presence check and a probe
 * of the unit's root.
 */
#include "device/link_state.h"

namespace zelfw {

bool LinkLost(zelCFWRAPI& rapi, const std::function<bool()>& unit_present) {
  RemoteApi& api = rapi.Api();
  // Read before the probe, whose own result may replace it.
  if (api.GetLastError() == kErrorNotConnected) return true;
  if (unit_present && !unit_present()) return true;
  // the root always exists on a unit that answers
  return api.GetFileAttributesW("\\") == kInvalidFileAttributes &&
         api.GetLastError() == kErrorNotConnected;
}

bool LinkDown(zelCFWRAPI& rapi) {
  RemoteApi& api = rapi.Api();
  return api.GetFileAttributesW("\\") == kInvalidFileAttributes &&
         api.GetLastError() == kErrorNotConnected;
}

}  // namespace zelfw
