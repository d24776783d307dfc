#pragma once
// The update worker: one whole update run, from opening the link to the
// reboot and the fix-up of route files, on the calling thread.
#include <functional>
#include <optional>
#include <string>

#include "package/plan/package_plan.h"
#include "run/update_host.h"

namespace zelfw {

// program_dir holds zelFWUpd.xml and its payload. The NAND backup goes to
// the folder of the units' journals (see NandBackupPath).
// The host is told as the run goes (UpdateFinished or ShowCancel); the
// outcome is returned as well.
struct RunOptions {
  // The USB serial number of the unit the run talks to, asked as the run
  // starts. The unit's journal on the PC is kept by it, so that a run cut
  // short by a pulled cable is put right by the next run with the unit.
  // Unset, or no answer: the run keeps no journal. With a serial, the run
  // takes the unit's lock first (see UnitLock) and refuses at once, with
  // outcome.unit_busy, while another program updates the unit.
  std::function<std::optional<std::string>()> unit_serial;
  // Where the NAND step keeps the unit's NAND backup; empty: the default
  // place, "<serial>.Nand.bkp" in the folder of the units' journals.
  std::string nand_backup_path;
  // A dry run goes as far as a run does before it changes the unit: it
  // connects, measures the free space, checks the model, loads the package
  // and validates it item by item against the unit, and hands the plan to
  // show_plan. It copies no handler, puts nothing right from an earlier run
  // and finishes without touching the NAND or any file on the unit; a
  // package that does not fit fails it as validation would.
  bool dry_run = false;
  // Refuse an unsigned package, whatever the RequireSignature setting says.
  bool require_signature = false;
  std::function<void(const PackagePlan&)> show_plan;
};

UpdateOutcome RunUpdate(UpdateHost& host, const std::string& program_dir,
                        const RunOptions& options = {});

}  // namespace zelfw
