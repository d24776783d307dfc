#pragma once
// Free space of the unit's two volumes, measured before validation.
#include <cstdint>

#include "device/fw_rapi.h"

namespace zelfw {

struct UnitFreeSpace {
  uint64_t hdd = 0;           // "\HDD", the storage volume
  uint64_t object_store = 0;  // "\", where temporary files live
};

// Asks the unit for both volumes and logs texts 10122 and 10123 with the
// full byte counts. Throws "\nGetHDDFreeSpace failed" or
// "GetObjectStoreFreeSpace failed".
UnitFreeSpace MeasureFreeSpace(zelCFWRAPI& rapi);

}  // namespace zelfw
