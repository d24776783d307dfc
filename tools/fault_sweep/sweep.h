#pragma once
// The fault sweep's parts: its modes and options, the runs of one case and
// how they are judged. The sweep runs the terminal front end over a package
// of every element kind against fresh simulated units, with a fault at the
// Nth remote call for every N a clean run reaches.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/fault_sweep/child_process.h"
#include "tools/fault_sweep/sweep_package.h"

namespace zelfw::sweep {

namespace fs = std::filesystem;

// NoRoom pulls the cable as LinkLost does, on a unit with no room for a new
// file beside its old one (its own package, SweepKind::NoRoom).
// Kill ends the program at the Nth call (a crash or power loss of the PC);
// TwoPrograms starts a second update of the unit while the first waits at
// its Nth call.
// After a kill at the Nth call, OtherState runs the next program with
// another state folder (first with the killed run's journal out of reach,
// then within reach), and DiscardedJournal after the desk set the journal
// aside; Signal sends SIGINT, SIGTERM or SIGPIPE (in turn by N) at the Nth
// call and then runs the next program.
enum class Mode { Fail31, Fail1167, LinkLost, NoRoom, Kill, TwoPrograms, OtherState, DiscardedJournal, Signal };
constexpr Mode kAllModes[] = {Mode::Fail31,      Mode::Fail1167,   Mode::LinkLost,
                              Mode::NoRoom,      Mode::Kill,       Mode::TwoPrograms,
                              Mode::OtherState,  Mode::DiscardedJournal, Mode::Signal};

const char* ModeName(Mode m);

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

std::optional<std::string> ReadIf(const fs::path& path);
std::string Read(const fs::path& path);
void Write(const fs::path& path, const std::string& bytes);
bool ContainsNoCase(std::string text, std::string what);
// The engine's temporary names: FW, four hexadecimal digits, .tmp.
bool IsUnitTempName(const std::string& name);

// The closing result event of --json output.
struct ResultEvent {
  bool ok = false;
  std::string text;
  // the run said the unit was disconnected (its own "disconnected" event)
  bool disconnected = false;
  // which row of the reason table the failure got ("unknown" for none)
  std::string reason_kind;
};
std::optional<ResultEvent> ParseResultEvent(const std::string& out);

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
  CaseResult RunOtherStateCase(uint64_t n);
  CaseResult RunDiscardedJournalCase(uint64_t n);
  CaseResult RunSignalCase(uint64_t n);
  const fs::path& work() const { return o_.work; }

 private:
  struct Case {
    fs::path dir, unit, package;
    // the update runs made so far, by state folder: each is a row of that
    // folder's history
    mutable std::map<std::string, int> runs;
  };
  // Runs the case's first update, killed at its Nth call: true when it was,
  // the unit's knob then taken out; otherwise r says how the run answered.
  bool KilledFirstRun(const Case& c, CaseResult& r);
  // Every update run of the case is one row of its history, none still
  // "running", the newest with the last run's exit status.
  void CheckHistory(const Case& c, const RunOutcome& last, std::vector<std::string>& broken) const;
  Case NewCase(const std::string& name, const std::string& fault_lines);
  // The program's environment; its state folder is c.dir / state.
  std::vector<std::string> Env(const Case& c, const std::string& state = "state") const;
  RunOutcome Update(const Case& c, const std::string& tag, const std::string& state = "state");
  // Any other command of the program, as Update runs it.
  ChildResult Desk(const Case& c, const std::vector<std::string>& args, const std::string& tag) const;
  // A run after a cut that may refuse with the unit's mark: exit 0 with
  // everything applied and the NAND as it was, or a refusal that names the
  // backup and changed nothing. True when it refused.
  bool CheckFinishedOrRefusedByMark(const Case& c, const RunOutcome& run, const std::string& tag,
                                    const std::string& nand_before, std::vector<std::string>& broken) const;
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

// The files of the unit's folder and of the state folder, for a program
// that must change neither; the pause's own files and the history (where
// every attempt is a row) left out.
std::map<fs::path, std::string> Snapshot(const fs::path& dir);
// The NAND backup the unit's journal still needs: its NAND entry is in the
// formatting or writing phase, so the backup is the only whole copy.
std::optional<fs::path> BackupStillNeeded(const fs::path& state);

}  // namespace zelfw::sweep
