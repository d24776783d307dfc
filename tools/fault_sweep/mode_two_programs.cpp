// The two-programs mode: a second update of the unit while the first
// waits at its Nth call is refused and changes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "tools/fault_sweep/sweep.h"
#include "tools/fault_sweep/pause_watch.h"

namespace zelfw::sweep {

CaseResult Sweep::RunTwoProgramsCase(uint64_t n) {
  CaseResult r;
  r.n = n;
  Case c = NewCase("two-programs/n" + std::to_string(n), "pause_at_call = " + std::to_string(n) + "\n");
  const fs::path resume = c.unit / "resume";
  if (::mkfifo(resume.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + resume.string() + " failed");
  RunOutcome first;
  std::atomic<bool> first_done{false};
  PauseWatch watch(c.unit);
  std::thread first_program([&] {
    first = Update(c, "1");
    first_done = true;
    watch.Wake();
  });
  const bool paused = watch.WaitForPause(first_done, std::chrono::seconds(o_.timeout_seconds));
  if (paused) {
    // the second program must not wait at its own Nth call
    Write(c.unit / "unit.ini", template_ini_);
    const auto before = Snapshot(c.dir);
    const RunOutcome second = Update(c, "2");
    CheckRun(second, "second", r.broken);
    if (second.child.exit_status != 7)
      r.broken.push_back("second program: exit " + std::to_string(second.child.exit_status) + ", not 7");
    if (!second.result || second.result->ok) r.broken.push_back("second program: no failed result event");
    for (const auto& [rel, bytes] : Snapshot(c.dir)) {
      if (rel.filename() == "stdout-2.txt" || rel.filename() == "stderr-2.txt") continue;
      auto it = before.find(rel);
      if (it == before.end()) r.broken.push_back("second program made " + rel.string());
      else if (it->second != bytes) r.broken.push_back("second program changed " + rel.string());
    }
    r.outcome = "second-refused";
  } else {
    r.outcome = "fault-not-fired";
  }
  // let the first go on: a program that wrote "paused" opens the FIFO next,
  // so this open waits for it; one that never paused is not waited for
  const int fd = ::open(resume.c_str(), O_WRONLY | O_CLOEXEC | (paused ? 0 : O_NONBLOCK));
  if (fd >= 0) ::close(fd);
  first_program.join();
  std::vector<std::string> first_broken;
  const std::string first_class = ClassifyFirstRun(c, first, false, first_broken);
  for (const std::string& b : first_broken) r.broken.push_back("first program: " + b);
  if (first_class != "finished-all-new") r.broken.push_back("first program: " + first_class + ", not finished");
  if (r.broken.empty() || !o_.keep) fs::remove_all(c.dir);
  return r;
}


}  // namespace zelfw::sweep
