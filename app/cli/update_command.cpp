// zelfwupd-cli update: one update run of the package beside the program (or
// in --package-dir) against the chosen unit, on a worker thread, shown on
// the terminal or as JSON events.
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/cli/commands.h"
#include "app/cli/json_sink.h"
#include "app/cli/terminal_sink.h"
#include "app/program_start.h"
#include "device/fw_rapi.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "run/update_worker.h"

namespace zelfw::cli {
namespace {

// The run finished, but one or more transactions were undone.
constexpr int kExitTransactionsUndone = 4;

struct UpdateOptions {
  std::string package_dir;
  std::string unit;
  bool json = false;
  bool dry_run = false;
};

// The terminal has no buttons to offer; the run's outcome says how it ended.
class CliHost : public UpdateHost {
 public:
  explicit CliHost(std::optional<std::string> model) : model_(std::move(model)) {}
  std::optional<std::string> ModelCode() const override { return model_; }
  void UpdateFinished() override {}
  void ShowCancel() override {}

 private:
  std::optional<std::string> model_;
};

std::array<std::string, 4> StepLabels() {
  return {LoadLanguageString(text_id::kStepInitialize), LoadLanguageString(text_id::kStepNand),
          LoadLanguageString(text_id::kStepUpdate), LoadLanguageString(text_id::kStepFinalize)};
}

// A run that finished but undid transactions: which ones and why, and a
// status of its own, so that no script takes it for a complete update.
int ReportUndone(const UpdateOutcome& outcome, JsonSink* json, const std::string& log_path) {
  for (const UndoneTransaction& t : outcome.undone) {
    std::string text = t.text;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (json) {
      json->Undone(t.position, t.first_target, text);
    } else {
      std::printf("Transaction %zu (%s) was undone: %s\n", t.position,
                  t.first_target.empty() ? "no files" : t.first_target.c_str(), text.c_str());
    }
  }
  if (json) {
    json->Result(false, log_path, outcome.undone.size());
  } else {
    std::printf("Update finished, but %zu transaction%s undone: that part of the package was "
                "not applied. Log: %s\n",
                outcome.undone.size(), outcome.undone.size() == 1 ? " was" : "s were",
                log_path.c_str());
  }
  return kExitTransactionsUndone;
}

int RunUpdateCommand(const UpdateOptions& options, const std::string& exe_dir) {
  const std::string package_dir = options.package_dir.empty() ? exe_dir : options.package_dir;
  std::unique_ptr<JsonSink> json;
  std::unique_ptr<TerminalSink> terminal;
  OutputSink* sink = nullptr;
  if (options.json) {
    sink = (json = std::make_unique<JsonSink>(stdout)).get();
  } else {
    bool tty = ::isatty(fileno(stdout)) != 0;
    sink = (terminal = std::make_unique<TerminalSink>(stdout, tty, StepLabels())).get();
  }

  const UnitChoice unit = StartUnit(options.unit, exe_dir);
  if (!unit.notice.empty()) {
    if (json) json->Emit("notice", "text", unit.notice);
    else std::fprintf(stderr, "%s\n", unit.notice.c_str());
  }

  CliHost host(UnitModelCode(unit));
  SetOutputSink(sink);
  UpdateOutcome outcome;
  RunOptions run_options;
  run_options.unit_serial = [&unit] { return UnitSerial(unit); };
  std::optional<PackagePlan> plan;
  run_options.dry_run = options.dry_run;
  run_options.show_plan = [&plan](const PackagePlan& p) { plan = p; };
  std::thread worker([&] { outcome = RunUpdate(host, package_dir, run_options); });
  worker.join();
  SetOutputSink(nullptr);
  ReleaseFWRAPI();

  const std::string log_path = std::filesystem::absolute(LogFilePath()).string();
  if (plan) {
    if (json) {
      std::printf("{\"event\":\"plan\",\"plan\":%s}\n", PlanJson(*plan).c_str());
    } else {
      std::printf("\n");
      PrintPlan(*plan);
    }
    std::fflush(stdout);
  }
  if (outcome.complete() && options.dry_run && !json) {
    std::printf("%s\n", LoadLanguageString(text_id::kDryRunComplete).c_str());
    return 0;
  }
  if (outcome.complete()) {
    if (json) json->Result(true, log_path);
    else std::printf("Update finished. Log: %s\n", log_path.c_str());
    return 0;
  }
  if (outcome.finished) return ReportUndone(outcome, json.get(), log_path);
  const std::string& failure = outcome.failure_text;
  // a pulled cable is put right by the next run: the user is told so
  const std::string disconnected =
      outcome.disconnected ? LoadLanguageString(text_id::kUnitDisconnected) : std::string();
  if (json) {
    if (outcome.disconnected) json->Emit("disconnected", "text", disconnected);
    json->Result(false, failure);
  } else {
    std::fflush(stdout);
    std::fprintf(stderr, "Update failed: %s\n", failure.c_str());
    if (outcome.disconnected) std::fprintf(stderr, "%s\n", disconnected.c_str());
    std::fprintf(stderr, "Log: %s\n", log_path.c_str());
  }
  return 1;
}

}  // namespace

void AddUpdateCommand(CLI::App& app, const std::string& exe_dir, Action& action) {
  auto options = std::make_shared<UpdateOptions>();
  CLI::App* cmd = app.add_subcommand("update", "Run the update package against the unit");
  cmd->add_option("--package-dir", options->package_dir,
                  "Folder holding zelFWUpd.xml and its files (default: the program's folder)")
      ->check(CLI::ExistingDirectory);
  cmd->add_option("--unit", options->unit, "The unit: sim:FOLDER (default: $ZELFW_UNIT, else "
                                           "$XDG_DATA_HOME/zelfwupd/sim-unit)");
  cmd->add_flag("--json", options->json, "Print one JSON event per line");
  cmd->add_flag("--dry-run", options->dry_run,
                "Load and validate the package against the unit and print the plan; change nothing");
  cmd->callback([&action, options, exe_dir] {
    action = [options, exe_dir] { return RunUpdateCommand(*options, exe_dir); };
  });
}

}  // namespace zelfw::cli
