#include "run/worker/free_space.h"

#include "platform/base/error.h"
#include "platform/output/output.h"

namespace zelfw {

UnitFreeSpace MeasureFreeSpace(zelCFWRAPI& rapi) {
  UnitFreeSpace space;
  uint64_t available = 0;
  uint64_t total = 0;
  if (rapi.Api().GetDiskFreeSpaceExW("\\HDD", &available, &total, &space.hdd) != 1)
    throw Error("\nGetHDDFreeSpace failed", FailureKind::kNoLink);
  LogText(text_id::kFreeSpaceHdd, space.hdd);
  if (rapi.Api().GetDiskFreeSpaceExW("\\", &available, &total, &space.object_store) != 1)
    throw Error("GetObjectStoreFreeSpace failed", FailureKind::kNoLink);
  LogText(text_id::kFreeSpaceRoot, space.object_store);
  return space;
}

}  // namespace zelfw
