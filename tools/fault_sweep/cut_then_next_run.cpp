// The modes that cut a run and then start the next one in a way that cannot
// see what the cut run left on the PC: another state folder, a journal set
// aside by the desk, or a signal. Whatever the next run finds, it must
// never take an erased or half-written NAND for the unit's own: it finishes
// with the NAND as it was, or it refuses with the unit's mark and changes
// nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "tools/fault_sweep/pause_watch.h"
#include "tools/fault_sweep/sweep.h"

namespace zelfw::sweep {
namespace {

// The unit's mark as the refusal reads in English (texts 10780, 10783, 10784).
bool SaysTheMark(const std::string& out) {
  return ContainsNoCase(out, "was cut short on computer") || ContainsNoCase(out, "is no longer there (set aside") ||
         ContainsNoCase(out, "carries a mark of an unfinished update");
}

}  // namespace

bool Sweep::CheckFinishedOrRefusedByMark(const Case& c, const RunOutcome& run, const std::string& tag,
                                         const std::string& nand_before, std::vector<std::string>& broken) const {
  CheckRun(run, tag, broken);
  const std::string nand = ReadIf(c.unit / "nand.img").value_or("");
  const int status = run.child.exit_status;
  if (status == 0) {
    std::vector<bool> item_new, item_old;
    std::vector<std::string> problems;
    CheckUnit(c, problems, item_new, item_old, nullptr);
    for (size_t i = 0; i < items_.size(); ++i)
      if (!item_new[i]) broken.push_back(tag + ": exit 0 but not applied: " + items_[i].name);
    if (nand != template_nand_) broken.push_back(tag + ": exit 0 but the NAND changed");
    return false;
  }
  const std::string out = ReadIf(c.dir / ("stdout-" + tag + ".txt")).value_or("");
  if (status == 1 && SaysTheMark(out)) {
    if (nand != nand_before) broken.push_back(tag + ": refused by the mark, but the NAND was written");
    return true;
  }
  if (nand != template_nand_ && nand != nand_before) broken.push_back(tag + ": the NAND was written");
  if (nand != template_nand_)
    broken.push_back(tag + ": exit " + std::to_string(status) + " over a changed NAND without the mark's text");
  else if (status != 1)
    broken.push_back(tag + ": exit " + std::to_string(status) + ", neither finished nor refused");
  return false;
}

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

CaseResult Sweep::RunSignalCase(uint64_t n) {
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGPIPE};
  const int sig = kSignals[n % 3];
  CaseResult r;
  r.n = n;
  Case c = NewCase("signal/n" + std::to_string(n), "pause_at_call = " + std::to_string(n) + "\n");
  const fs::path resume = c.unit / "resume";
  if (::mkfifo(resume.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + resume.string() + " failed");
  RunOutcome first;
  std::atomic<bool> first_done{false};
  PauseWatch watch(c.unit);
  std::thread program([&] {
    first = Update(c, "1");
    first_done = true;
    watch.Wake();
  });
  const bool paused = watch.WaitForPause(first_done, std::chrono::seconds(o_.timeout_seconds));
  if (paused) {
    const pid_t pid = static_cast<pid_t>(std::atoll(ReadIf(c.unit / "paused").value_or("0").c_str()));
    if (pid > 0) ::kill(pid, sig);
  }
  const int fd = ::open(resume.c_str(), O_WRONLY | O_CLOEXEC | (paused ? 0 : O_NONBLOCK));
  if (fd >= 0) ::close(fd);
  program.join();
  if (!paused) {
    r.outcome = ClassifyFirstRun(c, first, false, r.broken);
    if (r.broken.empty()) r.outcome = "fault-not-fired";
  } else if (sig == SIGPIPE) {
    // a reader that went away never stops an update
    if (ClassifyFirstRun(c, first, false, r.broken) != "finished-all-new")
      r.broken.push_back("SIGPIPE stopped the update: exit " + std::to_string(first.child.exit_status));
    r.outcome = "sigpipe-finished";
  } else if (first.child.exit_status == 0) {
    // asked to stop after its last safe point: the run finished, and says so
    if (ClassifyFirstRun(c, first, false, r.broken) != "finished-all-new")
      r.broken.push_back("signalled: exit 0 but not finished");
    r.outcome = "signalled-after-the-last-safe-point-finished";
  } else {
    CheckRun(first, "signalled", r.broken);
    if (first.child.exit_status != 130)
      r.broken.push_back(std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") + ": exit " +
                         std::to_string(first.child.exit_status) + ", not 130");
    // stopped at a safe point while the link held: a NAND step is written
    // back and every transaction is whole
    std::vector<bool> item_new, item_old;
    CheckUnit(c, r.broken, item_new, item_old, nullptr);
    if (ReadIf(c.unit / "nand.img") != template_nand_) r.broken.push_back("stopped with the NAND not as it was");
    Write(c.unit / "unit.ini", template_ini_);
    fs::remove(resume);
    CheckRecovered(c, Update(c, "2"), r.broken);
    CheckPcCopiesGone(c, r.broken);
    r.outcome = sig == SIGINT ? "sigint-stopped-then-finished" : "sigterm-stopped-then-finished";
  }
  if (r.broken.empty() || !o_.keep) fs::remove_all(c.dir);
  return r;
}

}  // namespace zelfw::sweep
