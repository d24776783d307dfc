#include "device/unit_progress.h"

#include "device/fw_rapi.h"
#include "platform/base/le_bytes.h"
#include "platform/output/output.h"

namespace zelfw {

void ReportUnitProgress(zelCFWRAPI& rapi, uint32_t phase_percent, uint32_t bytes_done) {
  std::optional<uint64_t> overall = ReportProgress(phase_percent, bytes_done);
  if (!overall || rapi.ShellKey() == 0) return;
  uint8_t data[4];
  StoreLe32(data, static_cast<uint32_t>(*overall));
  try {
    rapi.Api().RegSetValueExW(rapi.ShellKey(), "Progress", kRegDword, data, sizeof data);
  } catch (...) {
    // the unit only mirrors progress; a failed write must not end the run
  }
}

}  // namespace zelfw
