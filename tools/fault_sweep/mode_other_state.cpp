// The other-state mode: after a kill at the Nth call, the next run uses
// another state folder, first with the killed run's folder out of reach
// (another user, another PC), then, when that run refused, within reach
// (the same user in another environment), where the mark leads to it.
#include <filesystem>

#include "tools/fault_sweep/sweep.h"

namespace zelfw::sweep {

CaseResult Sweep::RunOtherStateCase(uint64_t n) {
  CaseResult r;
  r.n = n;
  Case c = NewCase("other-state/n" + std::to_string(n), "kill_at_call = " + std::to_string(n) + "\n");
  if (KilledFirstRun(c, r)) {
    // another user, another PC: the killed run's state folder is out of reach
    const std::string cut_nand = ReadIf(c.unit / "nand.img").value_or("");
    fs::rename(c.dir / "state", c.dir / "state-away");
    const bool refused =
        CheckFinishedOrRefusedByMark(c, Update(c, "2-elsewhere", "state-elsewhere"), "2-elsewhere", cut_nand, r.broken);
    fs::rename(c.dir / "state-away", c.dir / "state");
    if (refused) {
      // the same user in another environment: the mark leads to the journal
      CheckRecovered(c, Update(c, "3-same-user", "state-same-user"), r.broken);
      r.outcome = "killed-refused-elsewhere-then-recovered-through-the-mark";
    } else {
      r.outcome = "killed-then-finished-elsewhere";
    }
  }
  if (r.broken.empty() || !o_.keep) fs::remove_all(c.dir);
  return r;
}

}  // namespace zelfw::sweep
