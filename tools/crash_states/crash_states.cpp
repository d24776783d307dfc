// crash_states: records what a run of the terminal front end does to the
// files under one folder (the PC's state folder, the log, the route files,
// and the simulated unit's folder beside them) through the preload library
// record_shim.c, builds from the recording every crash state a power cut of
// the PC may leave (crash_model.h), pairs each with the unit as the remote
// calls made up to that moment left it, runs the next program against the
// pair and checks what it leaves. One table per scenario; exit status 1 when
// a crash state broke, 2 when the explorer itself could not run.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/crash_states/crash_model.h"
#include "tools/crash_states/recording.h"
#include "tools/crash_states/scenarios.h"
#include "tools/fault_sweep/child_process.h"
#include "tools/fault_sweep/sweep.h"

extern char** environ;

namespace zelfw::crash {
namespace {

namespace fs = std::filesystem;
using sweep::ChildResult;
using sweep::RunChild;

// ParseOptions fills in the three program paths and makes them absolute; Main sets the work folder
// when none was given.
struct Options {
  fs::path cli, handler, shim, work;
  unsigned jobs = 2;
  size_t budget = 1200;  // crash states checked per scenario at most
  uint64_t seed = 28;
  std::set<std::string> scenarios;
  // Copies of broken cases are stored only with this set, and it also keeps a temporary work
  // folder when something broke.
  bool keep = false;
  bool verbose = false;
  int timeout_seconds = 60;
};

const char kUsage[] =
    "usage: crash_states [--cli PATH] [--handler PATH] [--shim PATH] [--work DIR] [--jobs J]\n"
    "                    [--budget N] [--seed S] [--scenario NAME]... [--keep] [--verbose] [--timeout SECONDS]\n";

// Crash states that found a fault once: always checked, whatever the sample.
// scenario, family, and a part of the state's description.
struct Regression {
  const char* scenario;
  const char* family;
  const char* what;
};
// The last field is searched for inside a state's description, so one entry can pick several
// states.
constexpr Regression kRegressions[] = {
#include "tools/crash_states/regressions.inc"
};

using sweep::Put;
using sweep::Read;
using sweep::ReadIf;

// Folders are listed too, so that empty ones come back when WriteTree lays the tree out again.
Tree ReadTree(const fs::path& root) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) tree[rel] = std::nullopt;
    else if (e.is_regular_file()) tree[rel] = Read(e.path());
  }
  return tree;
}

// The state folder's files are the program's own: 0700 and 0600, as it
// makes them.
void WriteTree(const fs::path& root, const Tree& tree) {
  // The last case left its own files here, and any that stayed would become part of the next crash
  // state.
  fs::remove_all(root);
  fs::create_directories(root);
  // A folder's path is the beginning of the paths inside it, so the sorted map yields the folder
  // first.
  for (const auto& [rel, bytes] : tree) {
    const fs::path path = root / rel;
    const bool own = rel.starts_with("state/");
    if (!bytes) {
      fs::create_directories(path);
      if (own) ::chmod(path.c_str(), 0700);
      continue;
    }
    Put(path, *bytes);
    if (own) ::chmod(path.c_str(), 0600);
  }
}

// The slash keeps names that merely begin with "unit" on the PC's side, and the first test takes
// in the folder itself.
bool Durable(const std::string& rel) { return rel == "unit" || rel.starts_with("unit/"); }
bool IsLog(const std::string& rel) { return rel == "zelFWUpd.log"; }

struct RunOutcome {
  ChildResult child;
  bool sanitizer_report = false;
  std::string output;  // stdout and stderr
};

// One recorded run and the crash states built from it, at one folder: the
// files hold absolute paths (the journal names the backup), so every crash
// state is run at the folder its recording was made in.
struct Slot {
  // The output folder lies beside the root, not in it, so captured output never shows up when the
  // root is read as a tree.
  fs::path root, out;
  // Empty until Prepare has made the recording the model is built from.
  std::optional<CrashModel> model;
  std::vector<CrashState> states;
};

// A case passed when broken is empty. The outcome can stay empty when the run gave no exit status
// of 0 or more.
struct CaseResult {
  std::string outcome;
  std::vector<std::string> broken;
};

// Prepare must finish before any other method is used, as they read the slots it fills. After that
// RunCase may run on several threads, provided no two use the same slot: the shared members are
// only read. The options are held by reference and must outlive the object.
class Explorer {
 public:
  // The folder is named from s_, because s has been moved from by then. This relies on s_ being
  // declared before dir_.
  Explorer(const Options& o, Scenario s) : o_(o), s_(std::move(s)), dir_(o.work / s_.name) {}
  void Prepare();
  size_t StateCount() const { return slots_[0].states.size(); }
  std::vector<size_t> Select() const;
  CaseResult RunCase(unsigned slot, size_t index);
  const CrashState& State(size_t index) const { return slots_[0].states[index]; }
  const Scenario& scenario() const { return s_; }

 private:
  std::vector<std::string> Env(const fs::path& root, bool record, const fs::path& recording) const;
  RunOutcome Update(const fs::path& root, const fs::path& out, bool record, const fs::path& recording);
  void CheckPcFiles(const Tree& tree, const std::string& when, std::vector<std::string>& broken) const;
  void CheckAfter(const Slot& slot, const RunOutcome& run, CaseResult& r) const;

  const Options& o_;
  Scenario s_;
  fs::path dir_, package_;
  Tree template_;
  std::string nand_;  // the unit's NAND before the run
  // Both have the same keys, without registry.ini, and hold what a route file may contain: the
  // bytes before the run or those after a clean one.
  std::map<std::string, std::string> pc_old_, pc_new_;  // the route files and the user's file
  std::vector<Slot> slots_;
};

std::vector<std::string> Explorer::Env(const fs::path& root, bool record, const fs::path& recording) const {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    // Settings of the caller's own session would change what the runs do. LD_PRELOAD goes as well,
    // so the shim is loaded only where it is added below.
    if (key.rfind("ZELFW_", 0) == 0 || key.rfind("XDG_", 0) == 0 || key.rfind("LC_", 0) == 0 || key == "LANG" ||
        key == "LANGUAGE" || key == "ASAN_OPTIONS" || key == "LD_PRELOAD")
      continue;
    env.push_back(kv);
  }
  // as in the fault sweep: every memory error still ends a run with a
  // report; the leak search and the guards of globals are the test suite's
  const char* asan = std::getenv("ASAN_OPTIONS");
  // These follow the caller's options so that they win over them. The link order check must be
  // off, since it would stop a sanitizer build that has another library preloaded before its
  // runtime.
  env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                "detect_leaks=0:report_globals=0:verify_asan_link_order=0");
  env.push_back("LANG=C");
  env.push_back("ZELFW_CLOCK=instant");
  // the unit's registry in its file at every change, so that the folder is
  // the unit at every moment of the recording
  env.push_back("ZELFW_SIM_REGISTRY_SAVE=each");
  env.push_back("ZELFW_SETTINGS=" + (root / "registry.ini").string());
  env.push_back("XDG_STATE_HOME=" + (root / "state").string());
  env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
  env.push_back("XDG_DATA_HOME=" + (root / "data").string());
  if (record) {
    env.push_back("LD_PRELOAD=" + o_.shim.string());
    env.push_back("ZELFW_RECORD_ROOT=" + root.string());
    env.push_back("ZELFW_RECORD_FILE=" + recording.string());
  }
  return env;
}

// The recorded run and the run over a crash state use the same command; only the environment
// differs.
RunOutcome Explorer::Update(const fs::path& root, const fs::path& out, bool record, const fs::path& recording) {
  RunOutcome run;
  fs::create_directories(out);
  run.child = RunChild(o_.cli, {"update", "--unit", "sim:" + (root / "unit").string(), "--package-dir", package_.string(), "--json"},
                       Env(root, record, recording), root, out / "stdout.txt", out / "stderr.txt",
                       std::chrono::seconds(o_.timeout_seconds));
  const std::string errors = ReadIf(out / "stderr.txt").value_or("");
  // Undefined behaviour reports may say only "runtime error:" and leave the exit status as it was,
  // so the text has to be searched.
  run.sanitizer_report = errors.find("Sanitizer") != std::string::npos || errors.find("runtime error:") != std::string::npos;
  run.output = ReadIf(out / "stdout.txt").value_or("") + errors;
  return run;
}

void Explorer::Prepare() {
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  package_ = dir_ / "package";
  WriteScenarioPackage(s_, package_, o_.handler);
  const fs::path files = dir_ / "unit-files";
  WriteScenarioUnitFiles(s_, files);
  const fs::path made = dir_ / "made-unit";
  auto create = [&](uint64_t hdd_size) {
    fs::remove_all(made);
    std::vector<std::string> args = {"sim-unit", "create", made.string(), "--model", s_.model, "--nand", s_.nand,
                                     "--scan-polls", "2", "--format-polls", "3", "--files", files.string()};
    if (hdd_size) args.insert(args.end(), {"--hdd-size", std::to_string(hdd_size)});
    const ChildResult c = RunChild(o_.cli, args, {"LANG=C"}, dir_, dir_ / "create.out", dir_ / "create.err",
                                   std::chrono::seconds(o_.timeout_seconds));
    if (c.exit_status != 0) throw std::runtime_error("sim-unit create failed: " + Read(dir_ / "create.err"));
  };
  // The unit is first made without a size to measure its files. If they take 1000000 bytes and the
  // scenario wants 5000 free, it is made again with 1005000.
  create(0);
  if (s_.hdd_free) {
    uint64_t used = 0;
    for (const auto& e : fs::recursive_directory_iterator(made / "fs" / "HDD"))
      if (e.is_regular_file()) used += e.file_size();
    create(used + s_.hdd_free);
  }
  // Taken before any update has run; every later check compares the NAND with these bytes.
  nand_ = Read(made / "nand.img");

  slots_.resize(o_.jobs);
  for (unsigned j = 0; j < o_.jobs; ++j) {
    Slot& slot = slots_[j];
    slot.root = dir_ / ("slot" + std::to_string(j));
    slot.out = dir_ / ("out" + std::to_string(j));
    fs::remove_all(slot.root);
    fs::create_directories(slot.root / "state");
    fs::create_directories(slot.root / "config");
    fs::create_directories(slot.root / "data");
    fs::copy(made, slot.root / "unit", fs::copy_options::recursive);
    for (const auto& [rel, bytes] : ScenarioPcFiles(s_, slot.root)) {
      Put(slot.root / rel, bytes);
      // Slot 0 supplies the expected bytes for all slots, so a file compared this way must not
      // have contents that depend on the slot's folder.
      if (j == 0 && rel != "registry.ini") pc_old_[rel] = bytes;
    }
    // Must be read before the recorded run, which changes these files: the model replays the
    // recording on top of this tree.
    const Tree initial = ReadTree(slot.root);
    if (j == 0) template_ = initial;
    const fs::path recording = dir_ / ("recording" + std::to_string(j) + ".bin");
    fs::remove(recording);
    const RunOutcome run = Update(slot.root, slot.out, true, recording);
    // The clean run defines what "new" means and must therefore succeed, or every case would be
    // judged against a bad result.
    if (run.child.exit_status != 0 || run.sanitizer_report)
      throw std::runtime_error("the recorded run failed (see " + slot.out.string() + ")");
    if (j == 0) {
      // the clean run's results are the "new" state
      for (Item& item : s_.items)
        for (sweep::Target& t : item.targets)
          if (!t.new_known) t.new_bytes = ReadIf(slot.root / "unit" / t.rel);
      for (const auto& [rel, bytes] : pc_old_) pc_new_[rel] = ReadIf(slot.root / rel).value_or("");
      // If a .bck file did not change, old and new would be equal and the check for a whole file
      // would prove little.
      for (const auto& [rel, bytes] : pc_old_)
        if (rel.ends_with(".bck") && pc_new_[rel] == bytes) throw std::runtime_error("the clean run left " + rel + " as it was");
    }
    slot.model.emplace(initial, ReadRecording(recording, fs::canonical(slot.root)), Durable, IsLog);
    slot.states = slot.model->States();
  }
  // Select picks indices from slot 0 and RunCase uses them in any slot, so index i must mean the
  // same state everywhere. Length, family and point are compared.
  for (unsigned j = 1; j < o_.jobs; ++j) {
    bool same = slots_[j].states.size() == slots_[0].states.size();
    for (size_t i = 0; same && i < slots_[0].states.size(); ++i)
      same = slots_[j].states[i].family == slots_[0].states[i].family &&
             slots_[j].states[i].point == slots_[0].states[i].point;
    if (!same) throw std::runtime_error("two recordings of the same run differ: the run is not deterministic");
  }
}

// Every state when there are no more than the budget; otherwise the
// regression cases and a seeded shuffle of the rest up to the budget.
std::vector<size_t> Explorer::Select() const {
  const std::vector<CrashState>& states = slots_[0].states;
  std::vector<size_t> all(states.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::set<size_t> chosen;
  for (const Regression& r : kRegressions) {
    if (s_.name != r.scenario) continue;
    size_t found = 0;
    // Looked for before the budget is considered, so a regression case that is gone stops the run
    // even when every state would be checked.
    for (size_t i = 0; i < states.size(); ++i)
      if (states[i].family == r.family && states[i].what.find(r.what) != std::string::npos) chosen.insert(i), ++found;
    // a run that no longer reaches the state would drop the case silently
    if (found == 0)
      throw std::runtime_error("regression case not among the crash states: " + s_.name + " " + r.family + " " + r.what);
  }
  if (states.size() <= o_.budget) return all;
  // The same seed gives the same sample with the same standard library; the order std::shuffle
  // yields may differ between libraries.
  std::mt19937_64 random(o_.seed);
  std::shuffle(all.begin(), all.end(), random);
  for (size_t i : all) {
    // Regression cases use up part of the budget: with 1200 and 5 of them, 1195 others are drawn.
    // If they exceed the budget alone, they are all still checked.
    if (chosen.size() >= o_.budget) break;
    chosen.insert(i);
  }
  return {chosen.begin(), chosen.end()};
}

// Route files are whole, old or new; the user's file as it was.
void Explorer::CheckPcFiles(const Tree& tree, const std::string& when, std::vector<std::string>& broken) const {
  for (const auto& [rel, old_bytes] : pc_old_) {
    // A folder where the file should be counts as lost too. A file the clean run did not change
    // has equal old and new bytes, so it must be exactly as it was.
    auto it = tree.find(rel);
    if (it == tree.end() || !it->second) broken.push_back("user file lost " + when + ": " + rel);
    else if (*it->second != old_bytes && *it->second != pc_new_.at(rel))
      broken.push_back("user file cut " + when + ": " + rel + " (" + std::to_string(it->second->size()) + " bytes)");
  }
}

// The text names a file that holds the NAND as it was.
bool NamesGoodBackup(const std::string& text, const std::string& nand) {
  // Every slash is tried as the start of a path, so "/a/b" is followed by "/b". The extra tries do
  // no harm, because a path counts only when its contents match.
  for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1)) {
    size_t end = at;
    while (end < text.size() && !std::strchr(" \t\n\"'(),;", text[end])) ++end;
    // In "saved to /w/x.bkp." the full stop ends the sentence and is not part of the name, so dots
    // and colons are taken off the end.
    std::string path = text.substr(at, end - at);
    while (!path.empty() && (path.back() == '.' || path.back() == ':')) path.pop_back();
    if (path.size() > 1 && ReadIf(path) == nand) return true;
  }
  return false;
}

void Explorer::CheckAfter(const Slot& slot, const RunOutcome& run, CaseResult& r) const {
  // A run stopped for its time is reported as a hang alone, not as a signal too.
  if (run.child.timed_out) r.broken.push_back("hang: the next run passed its time");
  else if (run.child.signal) r.broken.push_back("crash: the next run ended by signal " + std::to_string(run.child.signal));
  if (run.sanitizer_report) r.broken.push_back("crash: sanitizer report in the next run");
  bool all_new = true;
  for (const Item& item : s_.items) {
    bool item_new = true, item_old = true;
    for (const sweep::Target& t : item.targets) {
      const std::optional<std::string> now = ReadIf(slot.root / "unit" / t.rel);
      // A missing file reads as no value, so it matches when the expected state has no such file.
      const bool is_new = now == t.new_bytes, is_old = now == t.old_bytes;
      if (!is_new && !is_old) r.broken.push_back("unit file neither old nor new: " + t.rel.string());
      item_new = item_new && is_new;
      item_old = item_old && is_old;
    }
    // With one target new and another old, both flags are false and the item is broken. Items
    // outside a transaction may be mixed, as long as each file is whole.
    if (item.in_transaction && !item_new && !item_old) r.broken.push_back("transaction partly applied: " + item.name);
    all_new = all_new && item_new;
  }
  const bool nand_kept = ReadIf(slot.root / "unit" / "nand.img") == nand_;
  const int status = run.child.exit_status;
  // Exit 0 claims that all is well, so it is held to the most: every item new, the NAND as before
  // and no working copies left in the state folder.
  if (status == 0) {
    r.outcome = "put right (exit 0)";
    if (!all_new) r.broken.push_back("exit 0 over a unit not updated");
    if (!nand_kept) r.broken.push_back("exit 0 but the NAND is not as it was");
    for (const auto& e : fs::recursive_directory_iterator(slot.root / "state"))
      if (e.is_regular_file() && (e.path().parent_path().extension() == ".old" || e.path().parent_path().extension() == ".work"))
        r.broken.push_back("exit 0 but a PC copy is left: " + e.path().filename().string());
  } else if (status > 0) {
    // The order of these tests decides the verdict. A backup that really holds the old NAND is
    // enough even when the NAND has changed, as the user can restore from it. Without one, a
    // changed NAND is broken, and so is a unit not fully updated.
    if (NamesGoodBackup(run.output, nand_)) {
      r.outcome = "refused, names the backup";
    } else if (nand_kept && run.output.find(".Nand.bkp") != std::string::npos) {
      // a refusal that names where the backup belongs, over a NAND not yet touched
      r.outcome = "refused, names the backup, NAND untouched";
    } else if (!nand_kept) {
      r.outcome = "exit " + std::to_string(status);
      r.broken.push_back("NAND not as it was and no backup named: exit " + std::to_string(status));
    } else if (!all_new) {
      r.outcome = "exit " + std::to_string(status);
      r.broken.push_back("unit not put right: exit " + std::to_string(status));
    } else {
      r.outcome = "updated, then failed (exit " + std::to_string(status) + ")";
    }
  }
  CheckPcFiles(ReadTree(slot.root), "after the next run", r.broken);
}

CaseResult Explorer::RunCase(unsigned j, size_t index) {
  Slot& slot = slots_[j];
  const CrashState& state = slot.states[index];
  CaseResult r;
  Tree tree = slot.model->Build(state, false);
  // Checked before the next run starts, so damage already in the crash state is told apart from
  // damage that run does.
  CheckPcFiles(tree, "in the crash state", r.broken);
  // The two parts share no path, so joining them overwrites nothing.
  for (auto& [rel, bytes] : slot.model->Build(state, true)) tree[rel] = std::move(bytes);
  WriteTree(slot.root, tree);
  const RunOutcome run = Update(slot.root, slot.out, false, {});
  CheckAfter(slot, run, r);
  if (!r.broken.empty() && o_.keep) {
    const fs::path kept = dir_ / "broken" / std::to_string(index);
    fs::remove_all(kept);
    fs::create_directories(kept.parent_path());
    // Stores the crash state as it was before the next run, since that run has changed the slot's
    // own folder by now. Only its output is added.
    WriteTree(kept, tree);
    Put(kept / "output.txt", run.output);
  }
  return r;
}

struct Table {
  std::string scenario;
  size_t states = 0, checked = 0, broken = 0;
  std::map<std::string, size_t> outcomes, families;
};

Table Explore(const Options& o, Scenario scenario) {
  Explorer ex(o, std::move(scenario));
  ex.Prepare();
  const std::vector<size_t> chosen = ex.Select();
  Table t;
  t.scenario = ex.scenario().name;
  t.states = ex.StateCount();
  t.checked = chosen.size();
  std::printf("%s: %zu crash states, %zu checked\n", t.scenario.c_str(), t.states, t.checked);
  std::fflush(stdout);
  std::mutex lock;
  // Hands each case to one worker. Worker j keeps to slot j, so no two runs share a folder.
  std::atomic<size_t> next{0};
  std::string failure;
  auto worker = [&](unsigned j) {
    for (size_t k; (k = next++) < chosen.size();) {
      CaseResult r;
      // An exception leaving a thread would end the whole program. It is kept as text instead, the
      // counter is moved to the end so the others stop after their current case, and Explore
      // throws it again once all have joined.
      try {
        r = ex.RunCase(j, chosen[k]);
      } catch (const std::exception& e) {
        std::lock_guard g(lock);
        failure = e.what();
        next = chosen.size();
        return;
      }
      const CrashState& s = ex.State(chosen[k]);
      // Guards the counts and keeps the lines of one case together in the output.
      std::lock_guard g(lock);
      ++t.families[s.family];
      ++t.outcomes[r.broken.empty() ? r.outcome : "BROKEN"];
      if (r.broken.empty() && !o.verbose) continue;
      if (!r.broken.empty()) ++t.broken;
      std::printf("  %s #%zu %s: %s (%s)\n", r.broken.empty() ? "ok" : "BROKEN", chosen[k], s.family.c_str(),
                  s.what.c_str(), r.broken.empty() ? r.outcome.c_str() : r.broken.front().c_str());
      for (size_t b = 1; b < r.broken.size(); ++b) std::printf("      %s\n", r.broken[b].c_str());
      std::fflush(stdout);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned j = 0; j < o.jobs; ++j) threads.emplace_back(worker, j);
  for (std::thread& th : threads) th.join();
  if (!failure.empty()) throw std::runtime_error(failure);
  return t;
}

fs::path ProgramFolder() {
  std::error_code ec;
  // On Linux this link points to the running program; if it cannot be read, the current folder is
  // used.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  // Takes the index by reference, so the loop goes on after the value and does not read it as an
  // option.
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) throw std::invalid_argument(std::string(argv[i]) + " needs a value");
    return argv[++i];
  };
  auto number = [](const std::string& text) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // The whole text must be digits to its end: "12x" leaves a rest and is refused.
    if (text.empty() || *end) throw std::invalid_argument("not a number: " + text);
    return v;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // For jobs, budget and timeout a 0 is raised to 1; slot 0 in particular must exist, as the
    // expected results come from it.
    if (a == "--cli") o.cli = value(i);
    else if (a == "--handler") o.handler = value(i);
    else if (a == "--shim") o.shim = value(i);
    else if (a == "--work") o.work = value(i);
    else if (a == "--jobs") o.jobs = static_cast<unsigned>(std::max(1ull, number(value(i))));
    else if (a == "--budget") o.budget = std::max(1ull, number(value(i)));
    else if (a == "--seed") o.seed = number(value(i));
    else if (a == "--scenario") o.scenarios.insert(value(i));
    else if (a == "--timeout") o.timeout_seconds = static_cast<int>(std::max(1ull, number(value(i))));
    else if (a == "--keep") o.keep = true;
    else if (a == "--verbose") o.verbose = true;
    else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      throw std::invalid_argument("unknown option " + a);
    }
  }
  // The handler's default depends on cli, so cli is settled first. With --cli /b/tool the handler
  // is sought in /b, the shim still beside this program.
  if (o.cli.empty()) o.cli = ProgramFolder() / "zelfwupd-cli";
  if (o.handler.empty()) o.handler = o.cli.parent_path() / "zelFWSys.dll";
  if (o.shim.empty()) o.shim = ProgramFolder() / "libzelfw_record_shim.so";
  o.cli = fs::absolute(o.cli);
  o.handler = fs::absolute(o.handler);
  o.shim = fs::absolute(o.shim);
  return o;
}

int Main(int argc, char** argv) {
  Options o;
  try {
    o = ParseOptions(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crash_states: %s\n%s", e.what(), kUsage);
    return 2;
  }
  // Noted before the path is filled in, because only a folder made here may be removed at the end.
  const bool own_work = o.work.empty();
  if (own_work) {
    // mkdtemp writes the final name into the text it is given, so it needs a string of its own
    // that can be changed.
    std::string tmpl = (fs::temp_directory_path() / "crash-states-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("crash_states: mkdtemp");
      return 2;
    }
    o.work = tmpl;
  }
  // Also works for a --work folder that does not exist yet. Links in the part that exists are
  // resolved before any path is built on it.
  o.work = fs::weakly_canonical(fs::absolute(o.work));
  std::vector<Table> tables;
  try {
    for (Scenario& s : AllScenarios())
      if (o.scenarios.empty() || o.scenarios.count(s.name)) tables.push_back(Explore(o, std::move(s)));
  } catch (const std::exception& e) {
    // The folder stays even without --keep, since it holds the output that explains the failure.
    std::fprintf(stderr, "crash_states: %s\ncrash_states: work folder kept: %s\n", e.what(), o.work.c_str());
    return 2;
  }
  bool good = true;
  std::printf("\n%-14s %8s %8s %7s\n", "scenario", "states", "checked", "broken");
  for (const Table& t : tables) {
    std::printf("%-14s %8zu %8zu %7zu\n", t.scenario.c_str(), t.states, t.checked, t.broken);
    for (const auto& [name, n] : t.families) std::printf("    family %-26s %6zu\n", name.c_str(), n);
    for (const auto& [name, n] : t.outcomes) std::printf("    outcome %-25s %6zu\n", name.c_str(), n);
    good = good && t.broken == 0;
  }
  std::error_code ec;
  // A folder given with --work stays. The error code keeps a failed removal from changing the exit
  // status.
  if (own_work && (good || !o.keep)) fs::remove_all(o.work, ec);
  std::printf("\n%s\n", good ? "no crash state broke" : "some crash states BROKE");
  return good ? 0 : 1;
}

}  // namespace
}  // namespace zelfw::crash

int main(int argc, char** argv) { return zelfw::crash::Main(argc, argv); }
