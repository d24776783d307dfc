#pragma once
// Progress of the run, shown on the PC and mirrored to the unit, whose shell
// shows the overall percentage while the update runs.
#include <cstdint>

namespace zelfw {

class zelCFWRAPI;

// Moves the bars (see ReportProgress) and writes the overall percentage to
// the shell key's "Progress" value. A failed write is ignored.
void ReportUnitProgress(zelCFWRAPI& rapi, uint32_t phase_percent, uint32_t bytes_done);

}  // namespace zelfw
