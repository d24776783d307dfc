// The kill mode: the program killed at the Nth call (a crash or power loss
// of the PC); where the journal still needs the NAND backup, a run with a
// changed backup must write nothing; then the next run puts it right.
#include <csignal>

#include "tools/fault_sweep/sweep.h"

namespace zelfw::sweep {

bool Sweep::KilledFirstRun(const Case& c, CaseResult& r) {
  const RunOutcome first = Update(c, "1");
  if (first.child.signal != SIGKILL) {
    // the run ended before its Nth call: it answers like any run
    r.outcome = ClassifyFirstRun(c, first, false, r.broken);
    if (r.broken.empty()) r.outcome = "fault-not-fired";
    return false;
  }
  if (first.sanitizer_report) r.broken.push_back("crash: sanitizer report in the first run");
  Write(c.unit / "unit.ini", template_ini_);
  return true;
}

CaseResult Sweep::RunKillCase(uint64_t n) {
  CaseResult r;
  r.n = n;
  Case c = NewCase("kill/n" + std::to_string(n), "kill_at_call = " + std::to_string(n) + "\n");
  if (KilledFirstRun(c, r)) {
    r.outcome = "killed-then-recovered";
    if (const std::optional<fs::path> backup = BackupStillNeeded(c.dir / "state")) {
      r.outcome = "killed-changed-backup-refused-then-recovered";
      CheckChangedBackupRefused(c, *backup, r.broken);
    }
    CheckRecovered(c, Update(c, "2"), r.broken);
    CheckPcCopiesGone(c, r.broken);
  }
  if (r.broken.empty() || !o_.keep) fs::remove_all(c.dir);
  return r;
}

}  // namespace zelfw::sweep
