#pragma once
// The update worker: one whole update run, from opening the link to the
// reboot and the fix-up of route files, on the calling thread.
#include <string>

#include "run/update_host.h"

namespace zelfw {

// program_dir holds zelFWUpd.xml and its payload, and receives Nand.bkp.
// Returns 0 in every case; the outcome reaches the host (UpdateFinished or
// ShowCancel), the output sink and the log.
int RunUpdate(UpdateHost& host, const std::string& program_dir);

}  // namespace zelfw
