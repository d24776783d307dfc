// The discarded-journal mode: after a kill at the Nth call the desk sets
// the journal aside, and the next run must not take what the cut run left
// for the unit's own; after its refusal the desk restores the marked NAND
// backup or clears the mark, and the run after that keeps the NAND.
#include "tools/fault_sweep/sweep.h"

namespace zelfw::sweep {

CaseResult Sweep::RunDiscardedJournalCase(uint64_t n) {
  CaseResult r;
  r.n = n;
  Case c = NewCase("discarded-journal/n" + std::to_string(n), "kill_at_call = " + std::to_string(n) + "\n");
  if (KilledFirstRun(c, r)) {
    const ChildResult discard = Desk(c, {"journal", "discard"}, "discard");
    if (discard.exit_status != 0) r.broken.push_back("journal discard: exit " + std::to_string(discard.exit_status));
    const std::string cut_nand = ReadIf(c.unit / "nand.img").value_or("");
    const bool refused = CheckFinishedOrRefusedByMark(c, Update(c, "2"), "2", cut_nand, r.broken);
    r.outcome = "killed-discarded-then-finished";
    if (refused && ReadIf(c.unit / "nand.img") != template_nand_) {
      // the desk writes back the backup the mark names, then updates
      r.outcome = "killed-discarded-refused-then-restored";
      const ChildResult restored = Desk(c, {"nand", "restore"}, "restore");
      if (restored.exit_status != 0)
        r.broken.push_back("nand restore of the marked backup: exit " + std::to_string(restored.exit_status));
      else if (ReadIf(c.unit / "nand.img") != template_nand_)
        r.broken.push_back("nand restore of the marked backup: the NAND is not as it was");
    } else if (refused) {
      // the desk has put the unit's files right by hand and clears the mark
      r.outcome = "killed-discarded-refused-then-cleared";
      const ChildResult cleared = Desk(c, {"mark", "clear"}, "clear");
      if (cleared.exit_status != 0) r.broken.push_back("mark clear: exit " + std::to_string(cleared.exit_status));
    }
    if (refused) {
      // what the discarded journal left half-done is the desk's: the run
      // answers for the NAND and for not crashing
      const RunOutcome after = Update(c, "3");
      CheckRun(after, "3", r.broken);
      if (ReadIf(c.unit / "nand.img") != template_nand_) r.broken.push_back("3: the NAND is not as it was");
      if (after.child.exit_status != 0 && after.child.exit_status != 4)
        r.broken.push_back("3: exit " + std::to_string(after.child.exit_status) + " once the desk put the unit right");
    }
  }
  if (r.broken.empty() || !o_.keep) fs::remove_all(c.dir);
  return r;
}

}  // namespace zelfw::sweep
