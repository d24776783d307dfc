#pragma once
// The update worker: one whole update run, from opening the link to the
// reboot and the fix-up of route files, on the calling thread.
#include <string>

#include "run/update_host.h"

namespace zelfw {

// program_dir holds zelFWUpd.xml and its payload, and receives Nand.bkp.
// The host is told as the run goes (UpdateFinished or ShowCancel); the
// outcome is returned as well.
UpdateOutcome RunUpdate(UpdateHost& host, const std::string& program_dir);

}  // namespace zelfw
