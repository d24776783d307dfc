// The signal mode: SIGINT, SIGTERM or SIGPIPE (in turn by N) while the
// program waits at its Nth call. SIGPIPE never stops the update; the other
// two stop it at the next safe point with the NAND as it was and every
// transaction whole, and the next run finishes.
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
