#include "app/cli/multi_unit_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/cli/commands.h"
#include "app/cli/json_sink.h"
#include "app/cli/terminal_sink.h"
#include "app/unit_selection.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "platform/text/text.h"
#include "run/failure_reason.h"
#include "sim/sim_unit.h"

extern char** environ;

namespace zelfw::cli {
namespace {

namespace fs = std::filesystem;

enum class Outcome { kFinished, kUndone, kFailed, kDisconnected };

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kFinished: return "finished";
    case Outcome::kUndone: return "undone";
    case Outcome::kFailed: return "failed";
    case Outcome::kDisconnected: return "disconnected";
  }
  return "failed";
}

struct UnitRun {
  std::string spec;    // the --unit value handed to the child
  std::string serial;  // names the unit's folder and every event
  fs::path dir;
  pid_t pid = -1;
  int out = -1;  // the child's JSON events
  int err = -1;  // the child's own error messages
  std::string out_pending;
  std::string err_text;
  // what its events told so far
  int overall = 0;
  std::string status;
  bool disconnected = false;
  bool have_result = false;
  std::string result_text;
  std::string reason;  // the plain reason of a run that did not apply everything
  std::vector<std::string> undone;
  std::string start_error;
  int exit_status = -1;
  std::string shown;  // the line last printed for it (plain output)
};

std::string Text(uint32_t id) { return LoadLanguageString(id); }


std::string Pad(const std::string& text, size_t width) {
  const size_t w = TextWidth(text);
  return w >= width ? text : text + std::string(width - w, ' ');
}

// One line: control characters and runs of spaces become one space.
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : TerminalLine(text, 0)) {
    if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
    line += c;
  }
  return line;
}

std::string ExecutablePath() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("zelfwupd-cli") : self.string();
}

// The serial number a unit's folder is named by: the simulated unit's own,
// the one in "usb:SERIAL", else the folder's name.
std::string SerialOfSpec(const std::string& spec) {
  if (spec.rfind("usb:", 0) == 0) return spec.substr(4);
  if (std::optional<fs::path> folder = sim::ParseSimUnitSpec(spec)) {
    try {
      return sim::ReadSimUnitIdentity(*folder).serial;
    } catch (const std::exception&) {
      return folder->filename().string();
    }
  }
  return spec;
}

// "sim:FOLDER" with FOLDER made absolute: the child runs in another folder.
std::string AbsoluteSpec(const std::string& spec) {
  if (std::optional<fs::path> folder = sim::ParseSimUnitSpec(spec))
    return "sim:" + fs::absolute(*folder).string();
  return spec;
}

void Spawn(UnitRun& run, const std::string& exe, const ManyUnitsOptions& options) {
  std::error_code ec;
  fs::create_directories(run.dir, ec);
  if (ec) {
    run.start_error = run.dir.string() + ": " + ec.message();
    return;
  }
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    run.start_error = std::strerror(errno);
    return;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    run.start_error = std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  const std::string dir = run.dir.string();
  const std::string package = fs::absolute(options.package_dir).string();
  // the NAND backup goes where every run keeps it: by serial, in the state folder
  std::vector<std::string> args{exe, "update", "--json", "--unit", run.spec, "--package-dir", package};
  if (options.require_signature) args.push_back("--require-signature");
  if (!options.history.empty()) args.insert(args.end(), {"--history", options.history});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // the child appends its zelFWUpd.log in the unit's folder
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  const int rc = ::posix_spawn(&run.pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    run.start_error = std::strerror(rc);
    run.pid = -1;
    ::close(out[0]);
    ::close(err[0]);
    return;
  }
  run.out = out[0];
  run.err = err[0];
}

// What one event line of the child says about its run.
void Absorb(UnitRun& run, const std::string& line) {
  std::optional<std::map<std::string, std::string>> event = ParseJsonEvent(line);
  if (!event) return;
  const std::string& name = (*event)["event"];
  if (name == "status") {
    run.status = (*event)["text"];
  } else if (name == "progress" && (*event)["bar"] == "overall") {
    run.overall = std::atoi((*event)["pos"].c_str());
  } else if (name == "disconnected") {
    run.disconnected = true;
  } else if (name == "undone") {
    const std::string& target = (*event)["target"];
    run.undone.push_back(FormatText(Text(text_id::kCliTransactionUndone),
                                    static_cast<uint32_t>(std::atoi((*event)["position"].c_str())),
                                    target.empty() ? Text(text_id::kNoFiles) : target,
                                    OneLine((*event)["text"])));
  } else if (name == "result") {
    run.have_result = true;
    run.result_text = (*event)["text"];
    run.reason = (*event)["reason"];
  }
}

Outcome OutcomeOf(const UnitRun& run) {
  if (!run.start_error.empty()) return Outcome::kFailed;
  if (run.exit_status == 0 && run.have_result) return Outcome::kFinished;
  if (run.exit_status == kExitTransactionsUndone) return Outcome::kUndone;
  return run.disconnected ? Outcome::kDisconnected : Outcome::kFailed;
}

// The table's last column: why a unit failed or what was undone.
std::string DetailsOf(const UnitRun& run, bool with_reason = true) {
  if (!run.start_error.empty())
    return FormatText(Text(text_id::kCliUnitNotStarted), run.start_error);
  switch (OutcomeOf(run)) {
    case Outcome::kFinished: return {};
    case Outcome::kUndone: {
      std::string all;
      for (const std::string& u : run.undone) all += (all.empty() ? "" : "; ") + u;
      return all;
    }
    case Outcome::kFailed:
    case Outcome::kDisconnected: break;
  }
  // the plain reason first, the engine's text after it
  if (with_reason && run.have_result && !run.reason.empty())
    return OneLine(run.reason) + " (" + OneLine(WithHexPrefixes(run.result_text)) + ")";
  if (run.have_result) return OneLine(run.result_text);
  // no result event: the child stopped before its run (a bad unit, no
  // language libraries) and said why on its error output
  std::string last;
  for (size_t start = 0; start < run.err_text.size();) {
    size_t end = run.err_text.find('\n', start);
    if (end == std::string::npos) end = run.err_text.size();
    if (end > start) last = run.err_text.substr(start, end - start);
    start = end + 1;
  }
  if (!last.empty()) return OneLine(last);
  return FormatText(Text(text_id::kCliUnitNoResult), run.exit_status);
}

std::string OutcomeText(const UnitRun& run) {
  switch (OutcomeOf(run)) {
    case Outcome::kFinished: return Text(text_id::kCliUnitFinished);
    case Outcome::kUndone:
      return FormatText(Text(PluralTextId(text_id::kCliUnitUndoneOne, text_id::kCliUnitUndoneMany, run.undone.size())),
                        static_cast<uint32_t>(run.undone.size()));
    case Outcome::kFailed: return Text(text_id::kCliUnitFailed);
    case Outcome::kDisconnected: return Text(text_id::kCliUnitDisconnected);
  }
  return {};
}

// The units' progress: one line each, redrawn in place on a terminal,
// printed when a unit's status changes otherwise; or their event streams
// as one JSON stream, each event carrying the unit's serial number.
class View {
 public:
  View(std::vector<UnitRun>& runs, bool json) : runs_(runs), json_(json), tty_(!json && ::isatty(fileno(stdout))) {
    for (const UnitRun& r : runs_) serial_width_ = std::max(serial_width_, TextWidth(r.serial));
  }

  void Event(UnitRun& run, const std::string& line) {
    Absorb(run, line);
    if (json_) {
      if (!line.empty() && line[0] == '{')
        std::printf("{\"serial\":%s,%s\n", JsonString(run.serial).c_str(), line.substr(1).c_str());
      std::fflush(stdout);
      return;
    }
    Changed(run);
  }

  void Changed(UnitRun& run) {
    if (json_) return;
    if (tty_) {
      Redraw();
      return;
    }
    // a changed percentage alone is no new line
    const std::string status = run.status.empty() ? Text(text_id::kCliUnitWaiting) : run.status;
    if (status == run.shown) return;
    run.shown = status;
    std::printf("%s: %s\n", run.serial.c_str(), OneLine(status).c_str());
    std::fflush(stdout);
  }

  // Draws the block again when any unit's line changed: most events (log
  // entries, the phase bar) change none.
  void Redraw() {
    const size_t width = TerminalWidth(stdout);
    std::vector<std::string> lines;
    for (const UnitRun& r : runs_) {
      const bool ended = r.exit_status >= 0 || !r.start_error.empty();
      std::string line = Pad(r.serial, serial_width_) + "  " + TerminalBar(std::clamp(r.overall, 0, 100), 20) +
                         "  " + (ended ? OutcomeText(r) : r.status.empty() ? Text(text_id::kCliUnitWaiting) : r.status);
      lines.push_back(TerminalLine(line, width));
    }
    if (lines == drawn_) return;
    std::string block;
    if (!drawn_.empty()) block += fmt::format("\x1b[{}A", drawn_.size());
    for (const std::string& line : lines) block += "\r\x1b[2K" + line + "\n";
    drawn_ = std::move(lines);
    std::fputs(block.c_str(), stdout);
    std::fflush(stdout);
  }

  void Finished(UnitRun& run) {
    if (json_) return;
    if (tty_) {
      Redraw();
      return;
    }
    std::printf("%s: %s\n", run.serial.c_str(), OutcomeText(run).c_str());
    std::fflush(stdout);
  }

  void Summary(const std::string& logs_dir) {
    if (json_) {
      for (const UnitRun& r : runs_) {
        const std::string reason =
            r.reason.empty() ? std::string() : ",\"reason\":" + JsonString(r.reason);
        std::printf("{\"serial\":%s,\"event\":\"outcome\",\"outcome\":\"%s\",\"status\":%d,\"text\":%s,\"log\":%s%s}\n",
                    JsonString(r.serial).c_str(), OutcomeName(OutcomeOf(r)), r.exit_status,
                    JsonString(DetailsOf(r, false)).c_str(), JsonString((r.dir / "zelFWUpd.log").string()).c_str(),
                    reason.c_str());
      }
      std::fflush(stdout);
      return;
    }
    const std::string heads[3] = {Text(text_id::kCliUnitsUnit), Text(text_id::kCliUnitsOutcome),
                                  Text(text_id::kCliUnitsDetails)};
    size_t w0 = TextWidth(heads[0]);
    size_t w1 = TextWidth(heads[1]);
    std::vector<std::string> outcomes;
    for (const UnitRun& r : runs_) {
      outcomes.push_back(OutcomeText(r));
      w0 = std::max(w0, TextWidth(r.serial));
      w1 = std::max(w1, TextWidth(outcomes.back()));
    }
    std::printf("\n%s  %s  %s\n", Pad(heads[0], w0).c_str(), Pad(heads[1], w1).c_str(), heads[2].c_str());
    uint32_t updated = 0;
    for (size_t i = 0; i < runs_.size(); ++i) {
      const UnitRun& r = runs_[i];
      if (OutcomeOf(r) == Outcome::kFinished) ++updated;
      std::string row = Pad(r.serial, w0) + "  " + Pad(outcomes[i], w1) + "  " + DetailsOf(r);
      while (!row.empty() && row.back() == ' ') row.pop_back();
      std::printf("%s\n", row.c_str());
    }
    std::printf("%s\n", FormatText(Text(PluralTextId(text_id::kCliUnitsSummaryOne, text_id::kCliUnitsSummary, updated)), updated,
                                   static_cast<uint32_t>(runs_.size())).c_str());
    std::string folder = fs::absolute(logs_dir).lexically_normal().string();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::printf("%s\n", FormatText(Text(text_id::kCliUnitLogs), folder).c_str());
    std::fflush(stdout);
  }

 private:
  std::vector<UnitRun>& runs_;
  bool json_;
  bool tty_;
  size_t serial_width_ = 0;
  std::vector<std::string> drawn_;
};

// A child that closed both streams: its last words and its exit status.
void Reap(UnitRun& run, View& view) {
  if (!run.out_pending.empty()) view.Event(run, std::exchange(run.out_pending, {}));
  if (run.pid > 0) {
    int status = 0;
    while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.pid = -1;
  }
  view.Finished(run);
}

// Reads what the children write until every one has closed its streams.
void Watch(std::vector<UnitRun>& runs, View& view) {
  char buffer[65536];
  while (true) {
    std::vector<pollfd> fds;
    std::vector<std::pair<UnitRun*, bool>> owners;  // run, is its event stream
    for (UnitRun& r : runs) {
      if (r.out >= 0) {
        fds.push_back({r.out, POLLIN, 0});
        owners.emplace_back(&r, true);
      }
      if (r.err >= 0) {
        fds.push_back({r.err, POLLIN, 0});
        owners.emplace_back(&r, false);
      }
    }
    if (fds.empty()) return;
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      UnitRun& run = *owners[i].first;
      const bool events = owners[i].second;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        (events ? run.out : run.err) = -1;
        if (run.out < 0 && run.err < 0) Reap(run, view);
        continue;
      }
      if (!events) {
        run.err_text.append(buffer, static_cast<size_t>(n));
        continue;
      }
      run.out_pending.append(buffer, static_cast<size_t>(n));
      for (size_t nl; (nl = run.out_pending.find('\n')) != std::string::npos;) {
        const std::string line = run.out_pending.substr(0, nl);
        run.out_pending.erase(0, nl + 1);
        view.Event(run, line);
      }
    }
  }
}

}  // namespace

int RunManyUnits(const ManyUnitsOptions& options) {
  std::vector<std::string> specs = options.all ? PluggedUnits() : options.units;
  if (specs.empty()) {
    std::fprintf(stderr, "%s\n", Text(text_id::kCliNoUnits).c_str());
    return kExitBadUnit;
  }
  std::vector<UnitRun> runs;
  std::map<std::string, std::string> spec_by_serial;
  for (const std::string& spec : specs) {
    // a malformed --unit is refused before any unit is touched
    if (spec.rfind("usb:", 0) != 0) ChooseUnit(spec);
    UnitRun run;
    run.spec = AbsoluteSpec(spec);
    run.serial = SerialOfSpec(spec);
    // the serial names the log folder and the unit's journal: two units
    // with one serial number would share both
    auto [it, fresh] = spec_by_serial.emplace(run.serial, spec);
    if (!fresh) {
      std::fprintf(stderr, "%s\n",
                   FormatText(Text(text_id::kCliSameSerial), it->second, spec, run.serial).c_str());
      return kExitBadUnit;
    }
    run.dir = (fs::absolute(options.logs_dir.empty() ? fs::path(".") : fs::path(options.logs_dir)) / run.serial)
                  .lexically_normal();
    runs.push_back(std::move(run));
  }

  View view(runs, options.json);
  const std::string exe = ExecutablePath();
  for (UnitRun& r : runs) {
    Spawn(r, exe, options);
    if (r.start_error.empty()) view.Changed(r);
    else view.Finished(r);
  }
  Watch(runs, view);
  view.Summary(options.logs_dir.empty() ? "." : options.logs_dir);

  bool undone = false;
  for (const UnitRun& r : runs) {
    const Outcome o = OutcomeOf(r);
    if (o == Outcome::kFailed || o == Outcome::kDisconnected) return kExitFailed;
    undone = undone || o == Outcome::kUndone;
  }
  return undone ? kExitTransactionsUndone : 0;
}

}  // namespace zelfw::cli
