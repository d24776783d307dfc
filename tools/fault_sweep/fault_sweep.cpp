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

#include "tools/fault_sweep/child_process.h"
#include "tools/fault_sweep/sweep_package.h"

extern char** environ;

namespace zelfw::sweep {
namespace {

namespace fs = std::filesystem;

// NoRoom pulls the cable as LinkLost does, on a unit with no room for a new
// file beside its old one (its own package, SweepKind::NoRoom).
// Kill ends the program at the Nth call (a crash or power loss of the PC);
// TwoPrograms starts a second update of the unit while the first waits at
// its Nth call.
enum class Mode { Fail31, Fail1167, LinkLost, NoRoom, Kill, TwoPrograms };
constexpr Mode kAllModes[] = {Mode::Fail31, Mode::Fail1167, Mode::LinkLost, Mode::NoRoom, Mode::Kill,
                              Mode::TwoPrograms};

const char* ModeName(Mode m) {
  switch (m) {
    case Mode::Fail31: return "fail-31";
    case Mode::Fail1167: return "fail-1167";
    case Mode::LinkLost: return "link-lost";
    case Mode::NoRoom: return "no-room";
    case Mode::Kill: return "kill";
    case Mode::TwoPrograms: return "two-programs";
  }
  return "?";
}

struct Options {
  fs::path cli;
  fs::path handler;
  std::vector<Mode> modes;
  uint64_t min_n = 1;
  uint64_t max_n = 0;  // 0: until no fault fires
  bool keep = false;
  bool verbose = false;
  int timeout_seconds = 60;
  std::set<int> undone_statuses;
  unsigned jobs = 1;
  // every how many N the two-programs mode tries: the lock is taken before
  // the first remote call, so the second program's answer does not depend on N
  uint64_t two_programs_every = 7;
  fs::path work;
};

const char kUsage[] =
    "usage: fault_sweep [--cli PATH] [--handler PATH]\n"
    "                   [--mode fail-31|fail-1167|link-lost|no-room|kill|two-programs|all]...\n"
    "                   [--min-n N] [--max-n N] [--keep] [--verbose] [--timeout SECONDS]\n"
    "                   [--undone-status S]... [--jobs J] [--two-programs-every K] [--work DIR]\n";

std::optional<std::string> ReadIf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Read(const fs::path& path) {
  auto bytes = ReadIf(path);
  if (!bytes) throw std::runtime_error("cannot read " + path.string());
  return *bytes;
}

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool ContainsNoCase(std::string text, std::string what) {
  auto lower = [](std::string& s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  lower(text);
  lower(what);
  return text.find(what) != std::string::npos;
}

// The engine's temporary names: FW, four hexadecimal digits, .tmp.
bool IsUnitTempName(const std::string& name) {
  return name.size() == 10 && ContainsNoCase(name.substr(0, 2), "fw") && ContainsNoCase(name.substr(6), ".tmp");
}

// The closing result event of --json output.
struct ResultEvent {
  bool ok = false;
  std::string text;
  // the run said the unit was disconnected (its own "disconnected" event)
  bool disconnected = false;
  // which row of the reason table the failure got ("unknown" for none)
  std::string reason_kind;
};

std::optional<ResultEvent> ParseResultEvent(const std::string& out) {
  const std::string marker = R"({"event":"result","ok":)";
  size_t at = out.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  ResultEvent r;
  r.disconnected = out.find(R"({"event":"disconnected")") != std::string::npos;
  at += marker.size();
  r.ok = out.compare(at, 4, "true") == 0;
  const std::string kind_marker = R"("reason_kind":")";
  if (const size_t kind = out.find(kind_marker, at); kind != std::string::npos) {
    const size_t start = kind + kind_marker.size();
    r.reason_kind = out.substr(start, out.find('"', start) - start);
  }
  at = out.find("\"text\":\"", at);
  if (at == std::string::npos) return r;
  for (at += 8; at < out.size() && out[at] != '"'; ++at) {
    if (out[at] == '\\' && at + 1 < out.size()) {
      const char c = out[++at];
      r.text += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'u' ? '?' : c;
      if (c == 'u') at += 4;
    } else {
      r.text += out[at];
    }
  }
  return r;
}

struct RunOutcome {
  ChildResult child;
  bool sanitizer_report = false;
  std::optional<ResultEvent> result;
};

// What one case came to: its class, or the reasons it is broken.
struct CaseResult {
  uint64_t n = 0;
  std::string outcome;
  std::vector<std::string> broken;  // "what: detail"
};

class Sweep {
 public:
  explicit Sweep(Options options, SweepKind kind = SweepKind::Full) : o_(std::move(options)), kind_(kind) {}

  // Builds the package and a pristine unit, checks a clean run and counts
  // the remote calls it makes.
  void Prepare();
  uint64_t CleanCalls() const { return clean_calls_; }
  CaseResult RunCase(Mode mode, uint64_t n);
  CaseResult RunKillCase(uint64_t n);
  CaseResult RunTwoProgramsCase(uint64_t n);
  const fs::path& work() const { return o_.work; }

 private:
  struct Case {
    fs::path dir, unit, package;
  };
  Case NewCase(const std::string& name, const std::string& fault_lines);
  std::vector<std::string> Env(const Case& c) const;
  RunOutcome Update(const Case& c, const std::string& tag);
  bool Pulled(const Case& c) const { return fs::exists(c.unit / "unplugged"); }
  void CheckUnit(const Case& c, std::vector<std::string>& broken, std::vector<bool>& item_new,
                 std::vector<bool>& item_old, std::vector<fs::path>* root_temps) const;
  void CheckRun(const RunOutcome& run, const std::string& which, std::vector<std::string>& broken) const;
  // said_not_connected: the unit answered a call with "not connected", which
  // the program cannot tell from a pulled cable.
  std::string ClassifyFirstRun(const Case& c, const RunOutcome& run, bool pulled,
                               std::vector<std::string>& broken, bool said_not_connected = false) const;
  std::string ClassifyAppliedLinkLost(const RunOutcome& run, bool pulled, const std::vector<bool>& item_new,
                                      bool nand_kept, std::vector<std::string>& broken) const;
  void CheckRecovered(const Case& c, const RunOutcome& run, std::vector<std::string>& broken) const;
  bool PullsAt(uint64_t n);
  void MakeTemplateUnit(const fs::path& unit_files, uint64_t hdd_size);
  void CheckPcCopiesGone(const Case& c, std::vector<std::string>& broken) const;
  void CheckChangedBackupRefused(const Case& c, const fs::path& backup, std::vector<std::string>& broken);

  Options o_;
  SweepKind kind_;
  fs::path template_unit_;
  fs::path template_package_;
  std::string template_ini_;
  std::string template_nand_;
  std::string handler_bytes_;
  std::map<fs::path, std::string> template_files_;  // below the unit folder
  std::vector<Item> items_;
  uint64_t clean_calls_ = 0;
};

Sweep::Case Sweep::NewCase(const std::string& name, const std::string& fault_lines) {
  Case c;
  c.dir = o_.work / name;
  fs::remove_all(c.dir);
  fs::create_directories(c.dir / "state");
  c.unit = c.dir / "unit";
  c.package = c.dir / "package";
  // a fresh copy of one unit made by "sim-unit create" is a fresh unit
  fs::copy(template_unit_, c.unit, fs::copy_options::recursive);
  fs::copy(template_package_, c.package, fs::copy_options::recursive);
  if (!fault_lines.empty()) Write(c.unit / "unit.ini", template_ini_ + "\n[faults]\n" + fault_lines);
  return c;
}

std::vector<std::string> Sweep::Env(const Case& c) const {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    // the run's own settings, state and language, never the caller's
    if (key.rfind("ZELFW_", 0) == 0 || key.rfind("XDG_", 0) == 0 || key.rfind("LC_", 0) == 0 || key == "LANG" ||
        key == "LANGUAGE" || key == "ASAN_OPTIONS")
      continue;
    env.push_back(kv);
  }
  // In a sanitizer build every heap and stack error still ends the run with a
  // report. Two checks are left to the test suite, which runs the same
  // program: the search for leaks at a run's end (a third of its processor
  // time) and the guard zones around globals, whose registration at every
  // start costs two thirds of a start.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                "detect_leaks=0:report_globals=0");
  env.push_back("LANG=C");
  env.push_back("ZELFW_CLOCK=instant");
  env.push_back("ZELFW_SETTINGS=" + (c.dir / "registry.ini").string());
  env.push_back("XDG_STATE_HOME=" + (c.dir / "state").string());
  env.push_back("XDG_CONFIG_HOME=" + (c.dir / "config").string());
  env.push_back("XDG_DATA_HOME=" + (c.dir / "data").string());
  return env;
}

RunOutcome Sweep::Update(const Case& c, const std::string& tag) {
  RunOutcome run;
  const fs::path out = c.dir / ("stdout-" + tag + ".txt");
  const fs::path err = c.dir / ("stderr-" + tag + ".txt");
  run.child = RunChild(o_.cli,
                       {"update", "--unit", "sim:" + c.unit.string(), "--package-dir", c.package.string(), "--json"},
                       Env(c), c.dir, out, err, std::chrono::seconds(o_.timeout_seconds));
  const std::string errors = ReadIf(err).value_or("");
  run.sanitizer_report = errors.find("Sanitizer") != std::string::npos || errors.find("runtime error:") != std::string::npos;
  run.result = ParseResultEvent(ReadIf(out).value_or(""));
  return run;
}

void Sweep::Prepare() {
  fs::create_directories(o_.work);
  handler_bytes_ = Read(o_.handler);
  template_package_ = o_.work / "template-package";
  WriteSweepPackage(template_package_, o_.handler, kind_);
  const fs::path unit_files = o_.work / "template-files";
  WriteSweepUnitFiles(unit_files, kind_);
  template_unit_ = o_.work / "template-unit";
  MakeTemplateUnit(unit_files, 0);
  if (const uint64_t free = SweepHddFree(kind_)) {
    // the volume is sized by what the made unit holds on it
    uint64_t used = 0;
    for (const auto& e : fs::recursive_directory_iterator(template_unit_ / "fs" / "HDD"))
      if (e.is_regular_file()) used += e.file_size();
    fs::remove_all(template_unit_);
    MakeTemplateUnit(unit_files, used + free);
  }
  template_ini_ = Read(template_unit_ / "unit.ini");
  template_nand_ = Read(template_unit_ / "nand.img");
  for (const auto& e : fs::recursive_directory_iterator(template_unit_ / "fs"))
    if (e.is_regular_file()) template_files_[fs::relative(e.path(), template_unit_)] = Read(e.path());

  // a clean run: everything new; its INI results become the "new" state
  items_ = SweepItems(kind_);
  Case clean = NewCase("clean", "");
  RunOutcome run = Update(clean, "1");
  if (run.child.exit_status != 0 || run.sanitizer_report)
    throw std::runtime_error("a run without faults failed (see " + clean.dir.string() + ")");
  for (const IniExpectation& ini : SweepIniExpectations(kind_)) {
    const std::string text = ReadIf(clean.unit / ini.rel).value_or("");
    for (const std::string& line : ini.present)
      if (text.find(line) == std::string::npos)
        throw std::runtime_error("a clean run's " + ini.rel.string() + " lacks " + line);
    for (const std::string& line : ini.absent)
      if (text.find(line) != std::string::npos)
        throw std::runtime_error("a clean run's " + ini.rel.string() + " still holds " + line);
  }
  for (Item& item : items_)
    for (Target& t : item.targets)
      if (!t.new_known) t.new_bytes = ReadIf(clean.unit / t.rel);
  std::vector<std::string> broken;
  CheckRecovered(clean, run, broken);
  if (!broken.empty()) throw std::runtime_error("a clean run is already wrong: " + broken.front());
  fs::remove_all(clean.dir);

  // A pulled cable shows as the "unplugged" file: the first N at which it
  // does not appear is one past the clean run's last remote call.
  uint64_t hi = 64;
  uint64_t lo = 0;
  while (PullsAt(hi)) {
    lo = hi;
    hi *= 2;
    if (hi > (1u << 20)) throw std::runtime_error("a clean run never ends its remote calls");
  }
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    (PullsAt(mid) ? lo : hi) = mid;
  }
  clean_calls_ = lo;
}

void Sweep::MakeTemplateUnit(const fs::path& unit_files, uint64_t hdd_size) {
  // a small NAND with pending scan and format polls keeps the step's loops in the sweep
  std::vector<std::string> args = {"sim-unit", "create", template_unit_.string(), "--model", SweepModel(kind_),
                                   "--nand", "16x512", "--scan-polls", "2", "--format-polls", "3", "--files",
                                   unit_files.string()};
  if (hdd_size) {
    args.push_back("--hdd-size");
    args.push_back(std::to_string(hdd_size));
  }
  const ChildResult made = RunChild(o_.cli, args, {"LANG=C"}, o_.work, o_.work / "create.out",
                                    o_.work / "create.err", std::chrono::seconds(o_.timeout_seconds));
  if (made.exit_status != 0) throw std::runtime_error("sim-unit create failed: " + Read(o_.work / "create.err"));
}

// Old versions kept on the PC for a write in place go once the write is
// done or put right: none is left after a run that finished.
// So do the INI working copies, also those a killed run left.
void Sweep::CheckPcCopiesGone(const Case& c, std::vector<std::string>& broken) const {
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(c.dir / "state", ec)) {
    if (!e.is_regular_file()) continue;
    const fs::path folder = e.path().parent_path().extension();
    if (folder == ".old")
      broken.push_back("after the second run, a PC copy is left: " + e.path().filename().string());
    if (folder == ".work")
      broken.push_back("after the second run, a working copy is left: " + e.path().filename().string());
  }
}

bool Sweep::PullsAt(uint64_t n) {
  Case c = NewCase("probe", "drop_link_at_call = " + std::to_string(n) + "\n");
  Update(c, "1");
  const bool pulled = Pulled(c);
  fs::remove_all(c.dir);
  return pulled;
}

void Sweep::CheckUnit(const Case& c, std::vector<std::string>& broken, std::vector<bool>& item_new,
                      std::vector<bool>& item_old, std::vector<fs::path>* root_temps) const {
  std::set<fs::path> targets;
  for (const Item& item : items_) {
    bool all_new = true, all_old = true;
    for (const Target& t : item.targets) {
      targets.insert(t.rel);
      const std::optional<std::string> now = ReadIf(c.unit / t.rel);
      const bool is_old = now == t.old_bytes, is_new = now == t.new_bytes;
      if (!is_old && !is_new)
        broken.push_back("file neither old nor new: " + t.rel.string() +
                         (now ? " (" + std::to_string(now->size()) + " bytes)" : " (absent)"));
      all_new = all_new && is_new;
      all_old = all_old && is_old;
    }
    if (item.in_transaction && !all_new && !all_old) broken.push_back("transaction partly applied: " + item.name);
    item_new.push_back(all_new);
    item_old.push_back(all_old);
  }
  std::set<fs::path> seen;
  for (const auto& e : fs::recursive_directory_iterator(c.unit / "fs")) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = fs::relative(e.path(), c.unit);
    seen.insert(rel);
    if (targets.count(rel)) continue;
    const bool in_root = rel.parent_path() == "fs";
    if (IsUnitTempName(rel.filename().string())) {
      if (!in_root) broken.push_back("FW*.tmp in a user folder: " + rel.string());
      else if (root_temps) root_temps->push_back(rel);
      continue;
    }
    auto old = template_files_.find(rel);
    if (old == template_files_.end()) broken.push_back("unexpected file: " + rel.string());
    else if (ReadIf(e.path()) != old->second) broken.push_back("untouched file changed: " + rel.string());
  }
  for (const auto& [rel, bytes] : template_files_)
    if (!targets.count(rel) && !seen.count(rel)) broken.push_back("untouched file gone: " + rel.string());
}

void Sweep::CheckRun(const RunOutcome& run, const std::string& which, std::vector<std::string>& broken) const {
  if (run.child.timed_out) broken.push_back("hang: " + which + " run passed " + std::to_string(o_.timeout_seconds) + " s");
  else if (run.child.signal) broken.push_back("crash: " + which + " run ended by signal " + std::to_string(run.child.signal));
  if (run.sanitizer_report) broken.push_back("crash: sanitizer report in the " + which + " run");
}

// Exit 5: every item applied, then the link went before clean-up or the
// restart; only a pulled cable may end a run so.
std::string Sweep::ClassifyAppliedLinkLost(const RunOutcome& run, bool pulled, const std::vector<bool>& item_new,
                                           bool nand_kept, std::vector<std::string>& broken) const {
  if (!pulled) broken.push_back("exit 6 but the link was not lost");
  for (size_t i = 0; i < items_.size(); ++i)
    if (!item_new[i]) broken.push_back("exit 6 but not applied: " + items_[i].name);
  if (!nand_kept) broken.push_back("exit 6 but the NAND changed");
  if (!run.result || run.result->ok || !run.result->disconnected)
    broken.push_back("exit 6 without a disconnected, failed result");
  return "applied-link-lost";
}

std::string Sweep::ClassifyFirstRun(const Case& c, const RunOutcome& run, bool pulled,
                                    std::vector<std::string>& broken, bool said_not_connected) const {
  CheckRun(run, "first", broken);
  std::vector<bool> item_new, item_old;
  std::vector<std::string> unit_problems;
  CheckUnit(c, unit_problems, item_new, item_old, nullptr);
  const int status = run.child.exit_status;
  // A run whose cable was pulled could not put the unit back: it fails, and
  // the next run, checked after it, must put things right. Any other run
  // answers for the unit it leaves.
  if (!(pulled && status == 1)) broken.insert(broken.end(), unit_problems.begin(), unit_problems.end());
  if (status < 0) return "no exit";
  const bool nand_kept = ReadIf(c.unit / "nand.img") == template_nand_;
  if (status == 0) {
    for (size_t i = 0; i < items_.size(); ++i)
      if (!item_new[i]) broken.push_back("exit 0 but not applied: " + items_[i].name);
    if (!nand_kept) broken.push_back("exit 0 but the NAND changed");
    if (!run.result || !run.result->ok) broken.push_back("exit 0 without an ok result event");
    return "finished-all-new";
  }
  if (o_.undone_statuses.count(status)) {
    bool undone = false;
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].in_transaction) undone = undone || item_old[i];
      else if (!item_new[i]) broken.push_back("transaction undone but not applied: " + items_[i].name);
    }
    if (!undone) broken.push_back("transaction-undone status but no transaction undone");
    if (!nand_kept) broken.push_back("transaction undone but the NAND changed");
    return "finished-transaction-undone";
  }
  if (status == 1) {
    if (!run.result || run.result->ok) broken.push_back("exit 1 without a failed result event");
    // whatever the unit answered, the user is told a reason of its own
    if (run.result && run.result->reason_kind == "unknown")
      broken.push_back("a failure without a reason of its own: " + run.result->text);
    return "failed-consistent";
  }
  if (status == 6) return ClassifyAppliedLinkLost(run, pulled || said_not_connected, item_new, nand_kept, broken);
  broken.push_back("exit status " + std::to_string(status) + " is neither 0, 1 nor an undone status");
  return "exit " + std::to_string(status);
}

// After a run that must have left every item applied: all new, no temporary
// file but the run's handler copy, the NAND as it was.
void Sweep::CheckRecovered(const Case& c, const RunOutcome& run, std::vector<std::string>& broken) const {
  CheckRun(run, "second", broken);
  if (!run.child.timed_out && run.child.exit_status != 0)
    broken.push_back("after the second run, not finished: exit " + std::to_string(run.child.exit_status) +
                     (run.result ? " (" + run.result->text + ")" : ""));
  std::vector<bool> item_new, item_old;
  std::vector<fs::path> root_temps;
  std::vector<std::string> problems;
  CheckUnit(c, problems, item_new, item_old, &root_temps);
  for (const std::string& p : problems) broken.push_back("after the second run, " + p);
  for (size_t i = 0; i < items_.size(); ++i)
    if (!item_new[i]) broken.push_back("after the second run, not new: " + items_[i].name);
  bool handler_seen = false;
  for (const fs::path& rel : root_temps) {
    if (!handler_seen && ReadIf(c.unit / rel) == handler_bytes_) {
      handler_seen = true;
      continue;
    }
    broken.push_back("after the second run, FW*.tmp left: " + rel.string());
  }
  if (ReadIf(c.unit / "nand.img") != template_nand_) broken.push_back("after the second run, NAND not as it was");
}

CaseResult Sweep::RunCase(Mode mode, uint64_t n) {
  if (mode == Mode::Kill) return RunKillCase(n);
  if (mode == Mode::TwoPrograms) return RunTwoProgramsCase(n);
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

// The files of the unit's folder and of the state folder, for a program
// that must change neither; the pause's own files left out.
std::map<fs::path, std::string> Snapshot(const fs::path& dir) {
  std::map<fs::path, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (name == "paused" || name == "unit.ini" || name.rfind("stdout-", 0) == 0 || name.rfind("stderr-", 0) == 0)
      continue;
    files[fs::relative(e.path(), dir)] = Read(e.path());
  }
  return files;
}

// The NAND backup the unit's journal still needs: its NAND entry is in the
// formatting or writing phase, so the backup is the only whole copy.
std::optional<fs::path> BackupStillNeeded(const fs::path& state) {
  std::error_code ec;
  std::optional<fs::path> journal, backup;
  for (const auto& e : fs::directory_iterator(state / "zelfwupd", ec)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".journal")) journal = e.path();
    if (name.ends_with(".Nand.bkp")) backup = e.path();
  }
  if (!journal || !backup) return std::nullopt;
  const std::string text = ReadIf(*journal).value_or("");
  const size_t entry = text.rfind("nand\t");
  const size_t cleared = text.rfind("@-nand");
  if (entry == std::string::npos || (cleared != std::string::npos && cleared > entry)) return std::nullopt;
  const std::string phase = text.substr(entry + 5, text.find('\t', entry + 5) - entry - 5);
  if (phase != "formatting" && phase != "writing") return std::nullopt;
  return backup;
}

// A backup changed after its read must never reach the NAND: the run
// refuses and leaves the NAND, the journal and the backup as they are; with
// the byte put back, the next run puts the NAND right.
void Sweep::CheckChangedBackupRefused(const Case& c, const fs::path& backup, std::vector<std::string>& broken) {
  std::string bytes = Read(backup);
  if (bytes.empty()) return;
  const std::string good = bytes;
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
  Write(backup, bytes);
  const std::string nand_before = ReadIf(c.unit / "nand.img").value_or("");
  const RunOutcome run = Update(c, "changed-backup");
  CheckRun(run, "changed-backup", broken);
  const std::string nand_after = ReadIf(c.unit / "nand.img").value_or("");
  if (run.child.exit_status == 0) {
    if (nand_after != template_nand_) broken.push_back("changed backup: exit 0 but the NAND is not as it was");
  } else {
    if (nand_after != nand_before) broken.push_back("changed backup: refused, but the NAND was written");
    if (ReadIf(backup) != bytes) broken.push_back("changed backup: the backup was not kept as it is");
    if (!BackupStillNeeded(c.dir / "state")) broken.push_back("changed backup: the journal's NAND entry is gone");
  }
  Write(backup, good);
}

CaseResult Sweep::RunKillCase(uint64_t n) {
  CaseResult r;
  r.n = n;
  Case c = NewCase("kill/n" + std::to_string(n), "kill_at_call = " + std::to_string(n) + "\n");
  const RunOutcome first = Update(c, "1");
  if (first.child.signal != SIGKILL) {
    // the run ended before its Nth call: it answers like any run
    r.outcome = ClassifyFirstRun(c, first, false, r.broken);
    if (r.broken.empty()) r.outcome = "fault-not-fired";
  } else {
    if (first.sanitizer_report) r.broken.push_back("crash: sanitizer report in the first run");
    Write(c.unit / "unit.ini", template_ini_);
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

// Waits, without polling, until the first program writes "paused" into
// the unit's folder or ends: inotify on the folder, and a pipe the thread
// that runs the program writes to when it has ended.
class PauseWatch {
 public:
  explicit PauseWatch(const fs::path& unit) : unit_(unit) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    inotify_ = ::inotify_init1(IN_CLOEXEC);
    if (inotify_ < 0 || ::inotify_add_watch(inotify_, unit.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
      throw std::runtime_error("inotify on " + unit.string() + " failed");
  }
  ~PauseWatch() {
    ::close(inotify_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  PauseWatch(const PauseWatch&) = delete;
  PauseWatch& operator=(const PauseWatch&) = delete;

  void Wake() { (void)!::write(wake_[1], "x", 1); }

  // True once "paused" is there while the program still runs; false when
  // it ended first or the time is up.
  bool WaitForPause(const std::atomic<bool>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char events[4096];
    while (!done && !fs::exists(unit_ / "paused")) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
      if (fds[0].revents & POLLIN) (void)!::read(inotify_, events, sizeof events);
    }
    return !done && fs::exists(unit_ / "paused");
  }

 private:
  fs::path unit_;
  int wake_[2] = {-1, -1};
  int inotify_ = -1;
};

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
