// fault_sweep: runs the terminal front end over a package of every element
// kind against fresh simulated units, with a fault at the Nth remote call for
// every N a clean run reaches, and checks that every run leaves the unit in a
// state an update may leave it in. One table of outcomes per mode; exit
// status 1 when any run broke, 2 when the sweep itself could not run.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/fault_sweep/sweep.h"

namespace zelfw::sweep {

const char* ModeName(Mode m) {
  switch (m) {
    case Mode::Fail31: return "fail-31";
    case Mode::Fail1167: return "fail-1167";
    case Mode::LinkLost: return "link-lost";
    case Mode::NoRoom: return "no-room";
    case Mode::Kill: return "kill";
    case Mode::TwoPrograms: return "two-programs";
    case Mode::OtherState: return "other-state";
    case Mode::DiscardedJournal: return "discarded-journal";
    case Mode::Signal: return "signal";
  }
  return "?";
}

namespace {

const char kUsage[] =
    "usage: fault_sweep [--cli PATH] [--handler PATH]\n"
    "                   [--mode fail-31|fail-1167|link-lost|no-room|kill|two-programs|"
    "                          other-state|discarded-journal|signal|all]...\n"
    "                   [--min-n N] [--max-n N] [--keep] [--verbose] [--timeout SECONDS]\n"
    "                   [--undone-status S]... [--jobs J] [--two-programs-every K] [--work DIR]\n";

// "3-7, 9, 12-13"
std::string Ranges(const std::vector<uint64_t>& ns) {
  std::string out;
  for (size_t i = 0; i < ns.size();) {
    size_t j = i;
    while (j + 1 < ns.size() && ns[j + 1] == ns[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(ns[i]);
    if (j > i) out += "-" + std::to_string(ns[j]);
    i = j + 1;
  }
  return out;
}

// A broken run is listed by how it ended, not by a class it failed to meet.
std::string BrokenLabel(const std::string& outcome) {
  static const std::map<std::string, std::string> kHow = {
      {"finished-all-new", "exit 0"},
      {"finished-transaction-undone", "undone status"},
      {"failed-consistent", "exit 1"},
      {"disconnected-then-recovered", "disconnected, rerun"},
      {"failed-then-recovered", "exit 1, rerun"},
      {"finished-then-rerun", "exit 0, rerun"},
      {"undone-then-rerun", "undone status, rerun"},
      {"applied-link-lost", "exit 6"},
      {"applied-link-lost-then-rerun", "exit 6, rerun"},
      {"killed-then-recovered", "killed, rerun"},
      {"killed-changed-backup-refused-then-recovered", "killed, changed backup, rerun"},
      {"second-refused", "second program"},
  };
  auto how = kHow.find(outcome);
  return "BROKEN (" + (how == kHow.end() ? outcome : how->second) + ")";
}

std::string Category(const std::string& reason) { return reason.substr(0, reason.find(':')); }

bool PrintTable(Mode mode, const std::vector<CaseResult>& results, bool keep, const fs::path& work) {
  std::map<std::string, std::vector<uint64_t>> classes, reasons;
  size_t broken = 0, runs = 0;
  uint64_t first = 0;
  for (const CaseResult& r : results) {
    if (r.n == 0) continue;  // below --min-n
    if (runs++ == 0) first = r.n;
    if (r.broken.empty()) {
      classes[r.outcome].push_back(r.n);
      continue;
    }
    ++broken;
    classes[BrokenLabel(r.outcome)].push_back(r.n);
    std::set<std::string> seen;
    for (const std::string& reason : r.broken)
      if (seen.insert(Category(reason)).second) reasons[Category(reason)].push_back(r.n);
  }
  std::printf("\nmode %s: %zu runs (N = %llu..%zu)\n", ModeName(mode), runs,
              static_cast<unsigned long long>(first), results.size());
  std::printf("  %-50s %5s  %s\n", "outcome", "runs", "N");
  for (const auto& [name, ns] : classes) std::printf("  %-50s %5zu  %s\n", name.c_str(), ns.size(), Ranges(ns).c_str());
  if (!reasons.empty()) {
    std::printf("  broken because (a run may count under several):\n");
    for (const auto& [name, ns] : reasons)
      std::printf("    %-48s %5zu  %s\n", name.c_str(), ns.size(), Ranges(ns).c_str());
    if (keep) std::printf("  kept in %s/%s/n<N>\n", work.c_str(), ModeName(mode));
  }
  return broken == 0;
}

std::vector<CaseResult> SweepMode(Sweep& sweep, Mode mode, uint64_t last, const Options& o) {
  std::vector<CaseResult> results(last);
  std::atomic<uint64_t> next{o.min_n};
  std::mutex print;
  std::string failure;
  auto worker = [&] {
    for (uint64_t n; (n = next++) <= last;) {
      if (mode == Mode::TwoPrograms && (n - 1) % o.two_programs_every != 0 && n != last) continue;
      try {
        results[n - 1] = sweep.RunCase(mode, n);
      } catch (const std::exception& e) {
        std::lock_guard lock(print);
        failure = e.what();
        next = last + 1;
        return;
      }
      const CaseResult& r = results[n - 1];
      if (o.verbose || !r.broken.empty()) {
        std::lock_guard lock(print);
        std::printf("%s N=%llu: %s\n", ModeName(mode), static_cast<unsigned long long>(n),
                    r.broken.empty() ? r.outcome.c_str() : BrokenLabel(r.outcome).c_str());
        if (o.verbose)
          for (const std::string& reason : r.broken) std::printf("    %s\n", reason.c_str());
        std::fflush(stdout);
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < o.jobs; ++i) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  if (!failure.empty()) throw std::runtime_error(failure);
  return results;
}

// The no-room mode has its own package and unit, in a folder of its own.
std::vector<CaseResult> SweepNoRoom(Options o) {
  o.work /= "no-room-sweep";
  Sweep sweep(o, SweepKind::NoRoom);
  sweep.Prepare();
  const uint64_t last = o.max_n ? std::min(o.max_n, sweep.CleanCalls()) : sweep.CleanCalls();
  std::printf("no room: a clean run makes %llu remote calls; sweeping N = %llu..%llu\n",
              static_cast<unsigned long long>(sweep.CleanCalls()), static_cast<unsigned long long>(o.min_n),
              static_cast<unsigned long long>(last));
  std::fflush(stdout);
  std::vector<CaseResult> results = SweepMode(sweep, Mode::NoRoom, last, o);
  std::error_code ec;
  for (const char* f : {"template-unit", "template-package", "template-files"}) fs::remove_all(o.work / f, ec);
  return results;
}

fs::path ProgramFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) throw std::invalid_argument(std::string(argv[i]) + " needs a value");
    return argv[++i];
  };
  auto number = [](const std::string& text, const char* what) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end) throw std::invalid_argument(std::string(what) + " expects a number, not " + text);
    return v;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cli") o.cli = value(i);
    else if (a == "--handler") o.handler = value(i);
    else if (a == "--work") o.work = value(i);
    else if (a == "--keep") o.keep = true;
    else if (a == "--verbose") o.verbose = true;
    else if (a == "--min-n") o.min_n = std::max(1ull, number(value(i), "--min-n"));
    else if (a == "--max-n") o.max_n = number(value(i), "--max-n");
    else if (a == "--timeout") o.timeout_seconds = static_cast<int>(number(value(i), "--timeout"));
    else if (a == "--two-programs-every")
      o.two_programs_every = std::max(1ull, number(value(i), "--two-programs-every"));
    else if (a == "--jobs") o.jobs = static_cast<unsigned>(std::max(1ull, number(value(i), "--jobs")));
    else if (a == "--undone-status") o.undone_statuses.insert(static_cast<int>(number(value(i), "--undone-status")));
    else if (a == "--mode") {
      const std::string m = value(i);
      bool known = m == "all";
      for (Mode mode : kAllModes) {
        if (m == "all" || m == ModeName(mode)) {
          if (std::find(o.modes.begin(), o.modes.end(), mode) == o.modes.end()) o.modes.push_back(mode);
          known = true;
        }
      }
      if (!known) throw std::invalid_argument("unknown mode " + m);
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      throw std::invalid_argument("unknown option " + a);
    }
  }
  if (o.modes.empty()) o.modes.assign(std::begin(kAllModes), std::end(kAllModes));
  if (o.undone_statuses.empty()) o.undone_statuses = {4};
  if (o.undone_statuses.count(0) || o.undone_statuses.count(1))
    throw std::invalid_argument("--undone-status cannot be 0 or 1");
  if (o.cli.empty()) o.cli = ProgramFolder() / "zelfwupd-cli";
  if (o.handler.empty()) o.handler = o.cli.parent_path() / "zelFWSys.dll";
  o.cli = fs::absolute(o.cli);
  o.handler = fs::absolute(o.handler);
  if (o.timeout_seconds <= 0) throw std::invalid_argument("--timeout must be positive");
  return o;
}

int Main(int argc, char** argv) {
  Options o;
  try {
    o = ParseOptions(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fault_sweep: %s\n%s", e.what(), kUsage);
    return 2;
  }
  const bool own_work = o.work.empty();
  if (own_work) {
    std::string tmpl = (fs::temp_directory_path() / "fault-sweep-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("fault_sweep: mkdtemp");
      return 2;
    }
    o.work = tmpl;
  }
  o.work = fs::absolute(o.work);
  bool all_good = true;
  try {
    std::vector<std::pair<Mode, std::vector<CaseResult>>> tables;
    std::vector<Mode> full_modes = o.modes;
    std::erase(full_modes, Mode::NoRoom);
    if (!full_modes.empty()) {
      Sweep sweep(o);
      sweep.Prepare();
      const uint64_t last = o.max_n ? std::min(o.max_n, sweep.CleanCalls()) : sweep.CleanCalls();
      std::printf("a clean run makes %llu remote calls; sweeping N = %llu..%llu\n",
                  static_cast<unsigned long long>(sweep.CleanCalls()),
                  static_cast<unsigned long long>(o.min_n), static_cast<unsigned long long>(last));
      std::fflush(stdout);
      for (Mode mode : full_modes) tables.emplace_back(mode, SweepMode(sweep, mode, last, o));
    }
    if (std::find(o.modes.begin(), o.modes.end(), Mode::NoRoom) != o.modes.end())
      tables.emplace_back(Mode::NoRoom, SweepNoRoom(o));
    for (const auto& [mode, results] : tables) all_good = PrintTable(mode, results, o.keep, o.work) && all_good;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fault_sweep: %s\n", e.what());
    std::fprintf(stderr, "fault_sweep: work folder kept: %s\n", o.work.c_str());
    return 2;
  }
  std::error_code ec;
  fs::remove_all(o.work / "template-unit", ec);
  fs::remove_all(o.work / "template-package", ec);
  fs::remove_all(o.work / "template-files", ec);
  for (const char* f : {"create.out", "create.err"}) fs::remove(o.work / f, ec);
  if (own_work && (all_good || !o.keep)) fs::remove_all(o.work, ec);
  std::printf("\n%s\n", all_good ? "no run broke" : "some runs BROKE");
  return all_good ? 0 : 1;
}

}  // namespace
}  // namespace zelfw::sweep

int main(int argc, char** argv) { return zelfw::sweep::Main(argc, argv); }

