// The modes that fail or pull at the Nth call (fail-31, fail-1167,
// link-lost, no-room): one run with the fault, then, where the link went,
// the unit plugged back and the next run.
#include "tools/fault_sweep/sweep.h"

namespace zelfw::sweep {

CaseResult Sweep::RunCase(Mode mode, uint64_t n) {
  if (mode == Mode::Kill) return RunKillCase(n);
  if (mode == Mode::TwoPrograms) return RunTwoProgramsCase(n);
  if (mode == Mode::OtherState) return RunOtherStateCase(n);
  if (mode == Mode::DiscardedJournal) return RunDiscardedJournalCase(n);
  if (mode == Mode::Signal) return RunSignalCase(n);
  CaseResult r;
  r.n = n;
  const std::string fault = mode == Mode::Fail31     ? "any = " + std::to_string(n) + ":31\n"
                            : mode == Mode::Fail1167 ? "any = " + std::to_string(n) + ":1167\n"
                                                     : "drop_link_at_call = " + std::to_string(n) + "\n";
  Case c = NewCase(std::string(ModeName(mode)) + "/n" + std::to_string(n), fault);
  RunOutcome first = Update(c, "1");
  const bool pulls = mode == Mode::LinkLost || mode == Mode::NoRoom;
  r.outcome = ClassifyFirstRun(c, first, pulls && Pulled(c), r.broken, mode == Mode::Fail1167);
  if (pulls) {
    if (!Pulled(c)) {
      r.outcome = "fault-not-fired";
    } else {
      const std::string was = r.outcome;
      r.outcome = first.child.exit_status == 1
                      ? (first.result && (first.result->disconnected ||
                                        ContainsNoCase(first.result->text, "disconnect")) ? "disconnected-then-recovered"
                                                                                          : "failed-then-recovered")
                  : was == "finished-all-new"            ? "finished-then-rerun"
                  : was == "finished-transaction-undone" ? "undone-then-rerun"
                  : was == "applied-link-lost"           ? "applied-link-lost-then-rerun"
                                                         : was;
      // plugged back: the knob and the marker go, the same package runs again
      Write(c.unit / "unit.ini", template_ini_);
      fs::remove(c.unit / "unplugged");
      if (!first.child.timed_out) {
        CheckRecovered(c, Update(c, "2"), r.broken);
        CheckPcCopiesGone(c, r.broken);
      }
    }
  }
  if (r.broken.empty() || !o_.keep) fs::remove_all(c.dir);
  return r;
}

}  // namespace zelfw::sweep
