#pragma once
// The bytes a run has written to the unit's files and read back from them
// to check them, counted as the copies go, for the run's history.
#include <cstdint>

namespace zelfw {

struct UnitTraffic {
  uint64_t written = 0;
  uint64_t read_back = 0;
};

void CountUnitBytesWritten(uint64_t bytes);
void CountUnitBytesReadBack(uint64_t bytes);
UnitTraffic CurrentUnitTraffic();
// At the start of a run.
void ResetUnitTraffic();

}  // namespace zelfw
