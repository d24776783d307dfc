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
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/json_sink.h"
#include "app/cli/multi_unit_runner.h"
#include "app/cli/terminal_sink.h"
#include "app/program_start.h"
#include "device/fw_rapi.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "run/update_worker.h"

namespace zelfw::cli {
namespace {

struct UpdateOptions {
  std::string package;  // the package's folder or its zelFWUpd.xml
  std::string package_dir;
  std::vector<std::string> units;
  bool all = false;
  bool json = false;
  std::string nand_backup;
  std::string logs_dir;
  bool dry_run = false;
};

constexpr const char* kPackageFile = "zelFWUpd.xml";

// The package's folder: named, given by its zelFWUpd.xml, else the program's.
std::string PackageFolder(const UpdateOptions& options, const std::string& exe_dir) {
  if (!options.package_dir.empty()) return options.package_dir;
  if (options.package.empty()) return exe_dir;
  const std::filesystem::path named(options.package);
  if (std::filesystem::is_directory(named)) return options.package;
  const std::filesystem::path folder = named.parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// A package argument is a folder or a file called zelFWUpd.xml (in any case).
std::string CheckPackageArgument(const std::string& value) {
  const std::filesystem::path named(value);
  std::error_code ec;
  if (std::filesystem::is_directory(named, ec)) return {};
  if (!std::filesystem::is_regular_file(named, ec)) return "Package not found: " + value;
  std::string name = named.filename().string();
  std::string expected = kPackageFile;
  auto lower = [](std::string& s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  lower(name);
  lower(expected);
  if (name != expected) return "Not a package folder nor its " + std::string(kPackageFile) + ": " + value;
  return {};
}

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
      std::printf("%s\n", FormatText(LoadLanguageString(text_id::kCliTransactionUndone),
                                     static_cast<uint32_t>(t.position),
                                     t.first_target.empty() ? LoadLanguageString(text_id::kNoFiles)
                                                            : t.first_target,
                                     text)
                              .c_str());
    }
  }
  if (json) {
    json->Result(false, log_path, outcome.undone.size());
  } else {
    const uint32_t count = static_cast<uint32_t>(outcome.undone.size());
    std::printf("%s\n", FormatText(LoadLanguageString(count == 1 ? text_id::kCliUndoneOne
                                                                  : text_id::kCliUndoneMany),
                                   count, log_path)
                            .c_str());
  }
  return kExitTransactionsUndone;
}

int RunUpdateCommand(const UpdateOptions& options, const std::string& exe_dir) {
  const std::string package_dir = PackageFolder(options, exe_dir);
  if (options.all || options.units.size() > 1) {
    if (options.dry_run) {
      // a dry run prints one unit's plan beside its free space
      std::fprintf(stderr, "zelfwupd-cli: --dry-run takes one unit\n");
      return kExitBadUnit;
    }
    ManyUnitsOptions many;
    many.units = options.units;
    many.all = options.all;
    many.package_dir = package_dir;
    many.logs_dir = options.logs_dir;
    many.json = options.json;
    return RunManyUnits(many);
  }
  std::unique_ptr<JsonSink> json;
  std::unique_ptr<TerminalSink> terminal;
  OutputSink* sink = nullptr;
  if (options.json) {
    sink = (json = std::make_unique<JsonSink>(stdout)).get();
  } else {
    bool tty = ::isatty(fileno(stdout)) != 0;
    sink = (terminal = std::make_unique<TerminalSink>(stdout, tty, StepLabels())).get();
  }

  const UnitChoice unit = StartUnit(options.units.empty() ? std::string() : options.units.front(), exe_dir);
  if (!unit.notice.empty()) {
    if (json) json->Emit("notice", "text", unit.notice);
    else std::fprintf(stderr, "%s\n", unit.notice.c_str());
  }

  CliHost host(UnitModelCode(unit));
  SetOutputSink(sink);
  UpdateOutcome outcome;
  RunOptions run_options;
  run_options.unit_serial = [&unit] { return UnitSerial(unit); };
  run_options.nand_backup_path = options.nand_backup;
  std::optional<PackagePlan> plan;
  run_options.dry_run = options.dry_run;
  run_options.show_plan = [&plan](const PackagePlan& p) { plan = p; };
  std::thread worker([&] { outcome = RunUpdate(host, package_dir, run_options); });
  worker.join();
  // the block on a terminal ends with how the run ended, as the wizard's page
  if (terminal) terminal->ShowOutcome(outcome);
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
    else std::printf("%s\n", FormatText(LoadLanguageString(text_id::kCliFinished), log_path).c_str());
    return 0;
  }
  if (outcome.finished) return ReportUndone(outcome, json.get(), log_path);
  const int failed_status = outcome.unit_busy ? kExitUnitBusy : kExitFailed;
  const std::string& failure = outcome.failure_text;
  // a pulled cable is put right by the next run: the user is told so
  const std::string disconnected =
      outcome.disconnected ? LoadLanguageString(text_id::kUnitDisconnected) : std::string();
  if (json) {
    if (outcome.disconnected) json->Emit("disconnected", "text", disconnected);
    json->Result(false, failure);
  } else {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", FormatText(LoadLanguageString(text_id::kCliFailed), failure).c_str());
    if (outcome.disconnected) std::fprintf(stderr, "%s\n", disconnected.c_str());
    std::fprintf(stderr, "%s\n", FormatText(LoadLanguageString(text_id::kCliLog), log_path).c_str());
  }
  return failed_status;
}

}  // namespace

void AddUpdateCommand(CLI::App& app, const std::string& exe_dir, Action& action) {
  auto options = std::make_shared<UpdateOptions>();
  CLI::App* cmd = app.add_subcommand("update", "Run the update package against the unit");
  CLI::Option* package =
      cmd->add_option("PACKAGE", options->package, "The package's folder or its zelFWUpd.xml")
          ->check(CLI::Validator(CheckPackageArgument, "", "package"));
  cmd->add_option("--package-dir", options->package_dir,
                  "Folder holding zelFWUpd.xml and its files (default: the program's folder)")
      ->check(CLI::ExistingDirectory)
      ->excludes(package);
  CLI::Option* unit = cmd->add_option(
      "--unit", options->units,
      "The unit: sim:FOLDER (default: $ZELFW_UNIT, else $XDG_DATA_HOME/zelfwupd/sim-unit); "
      "given more than once, the units are updated in parallel");
  // one value per --unit, so that a package argument after it stays one
  unit->allow_extra_args(false);
  cmd->add_flag("--all", options->all,
                "Update every plugged unit in parallel: the simulated units of $ZELFW_UNITS "
                "(FOLDER:FOLDER...), else those under $XDG_DATA_HOME/zelfwupd/, and the units on USB")
      ->excludes(unit);
  cmd->add_option("--logs", options->logs_dir,
                  "With several units: the folder that gets one folder per unit serial number, "
                  "holding its zelFWUpd.log and Nand.bkp (default: the current directory)");
  cmd->add_option("--nand-backup", options->nand_backup,
                  "With one unit: the file that keeps its NAND backup (default: SERIAL.Nand.bkp in "
                  "$XDG_STATE_HOME/zelfwupd/)");
  cmd->add_flag("--json", options->json, "Print one JSON event per line");
  cmd->add_flag("--dry-run", options->dry_run,
                "Load and validate the package against the unit and print the plan; change nothing");
  cmd->callback([&action, options, exe_dir] {
    action = [options, exe_dir] { return RunUpdateCommand(*options, exe_dir); };
  });
}

}  // namespace zelfw::cli
