// zelfwupd-cli update: one update run of the package beside the program (or
// in --package-dir) against the chosen unit, on a worker thread, shown on
// the terminal or as JSON events.
#include <unistd.h>

#include <array>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/json_sink.h"
#include "app/cli/multi_unit_runner.h"
#include "app/cli/package_argument.h"
#include "app/cli/terminal_sink.h"
#include "app/program_start.h"
#include "device/fw_rapi.h"
#include "package/signing/package_signature.h"
#include "package/signing/signature_policy.h"
#include "platform/lang/language.h"
#include "platform/base/stop_request.h"
#include "platform/output/output.h"
#include "run/failure_reason.h"
#include "run/history/desk_history.h"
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
  std::string link = "usb2-storage";  // the dry run's estimate
  bool require_signature = false;
  std::string history;  // the desk's history server, for this run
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

// Why the chosen unit cannot be used; "" when it can be tried.
std::string UnusableUnit(const UnitChoice& unit) {
  if (unit.sim_folder.empty()) return {};
  std::error_code ec;
  const std::string folder = unit.sim_folder.string();
  if (!std::filesystem::is_directory(unit.sim_folder, ec) ||
      !std::filesystem::is_regular_file(unit.sim_folder / "unit.ini", ec))
    return FormatText(LoadLanguageString(text_id::kCliNoSimUnitFolder), folder, folder);
  return {};
}

// The closing line's words on the log: text `with_log` naming it, or, when
// the log could not be written, text `without_log` naming where it was to be
// and why (so the line never points at a log that holds nothing).
template <typename... Args>
std::string WithLogLine(uint32_t with_log, uint32_t without_log, const std::string& log_path,
                        const Args&... args) {
  if (const std::optional<std::string> why = LogWriteFailure())
    return FormatText(LoadLanguageString(without_log), args..., log_path, *why);
  return FormatText(LoadLanguageString(with_log), args..., log_path);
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
    const std::optional<FailureReason> reason = ExplainOutcome(outcome);
    json->Result(false, log_path, outcome.undone.size(), reason ? &*reason : nullptr);
  } else {
    if (const std::optional<FailureReason> reason = ExplainOutcome(outcome))
      std::printf("%s\n", reason->text.c_str());
    const uint32_t count = static_cast<uint32_t>(outcome.undone.size());
    std::printf("%s\n", WithLogLine(PluralTextId(text_id::kCliUndoneOne, text_id::kCliUndoneMany, count),
                                    PluralTextId(text_id::kCliUndoneOneLogNotWritten,
                                                 text_id::kCliUndoneManyLogNotWritten, count),
                                    log_path, count)
                            .c_str());
  }
  return kExitTransactionsUndone;
}

// Who signed the package, or that nobody did, before the run starts; the
// run itself checks the signature again and refuses what does not check out.
void ShowSignature(const std::string& package_dir, bool require_signature, JsonSink* json) {
  const PackageSignature signature = CheckPackageFolderSignature(package_dir, LoadTrustedKeys());
  // an unsigned package where a signature is required is refused by the run
  const uint32_t unsigned_text = require_signature || RequireSignatureSetting()
                                     ? text_id::kPackageSignatureRequired
                                     : text_id::kPackageUnsigned;
  if (json) {
    const char* state = signature.state == SignatureState::Signed     ? "signed"
                        : signature.state == SignatureState::Unsigned ? "unsigned"
                                                                      : "refused";
    std::string line = std::string(R"({"event":"signature","state":")") + state + '"';
    if (!signature.signer.empty()) line += R"(,"key":)" + JsonString(signature.signer);
    if (!signature.fingerprint.empty()) line += R"(,"fingerprint":)" + JsonString(signature.fingerprint);
    if (signature.state == SignatureState::Unsigned)
      line += R"(,"text":)" + JsonString(LoadLanguageString(unsigned_text));
    if (signature.state == SignatureState::Refused) line += R"(,"text":)" + JsonString(signature.refusal);
    std::printf("%s}\n", line.c_str());
    std::fflush(stdout);
    return;
  }
  if (signature.state == SignatureState::Signed)
    std::printf("%s\n", FormatText(LoadLanguageString(text_id::kPackageSignedBy), signature.signer).c_str());
  else if (signature.state == SignatureState::Unsigned && unsigned_text == text_id::kPackageUnsigned)
    std::fprintf(stderr, "%s\n", LoadLanguageString(unsigned_text).c_str());
  // a refusal is told once, as the run's failure
  std::fflush(stdout);
}

// Every item was applied (or undone while the link held), then the link went:
// what was undone is told as ever, then that the unit was left before its
// clean-up and restart.
int ReportAppliedLinkLost(const UpdateOutcome& outcome, JsonSink* json, const std::string& log_path) {
  const std::string text = LoadLanguageString(text_id::kAppliedLinkLost);
  if (json) json->Emit("disconnected", "text", text);
  if (!outcome.undone.empty()) ReportUndone(outcome, json, log_path);
  else if (json) json->Result(false, text);
  if (!json) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
    if (outcome.undone.empty())
      std::fprintf(stderr, "%s\n", WithLogLine(text_id::kCliLog, text_id::kCliLogNotWritten, log_path).c_str());
  }
  return kExitAppliedLinkLost;
}

int RunUpdateCommand(const UpdateOptions& options, const std::string& exe_dir) {
  const std::string package_dir = PackageFolder(options.package, options.package_dir, exe_dir);
  if (const std::string why = UnusablePackageFolder(package_dir); !why.empty()) {
    std::fprintf(stderr, "zelfwupd-cli: %s\n", why.c_str());
    return kExitFailed;
  }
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
    many.require_signature = options.require_signature;
    many.history = options.history;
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
  // a unit that cannot be used is a bad choice, told before any run (and
  // so before any log entry)
  if (const std::string why = UnusableUnit(unit); !why.empty()) {
    std::fprintf(stderr, "zelfwupd-cli: %s\n",
                 FormatText(LoadLanguageString(text_id::kCliUnitUnusable), why).c_str());
    return kExitBadUnit;
  }
  if (!unit.notice.empty()) {
    if (json) json->Emit("notice", "text", unit.notice);
    else std::fprintf(stderr, "%s\n", unit.notice.c_str());
  }

  ShowSignature(package_dir, options.require_signature, json.get());

  CliHost host(UnitModelCode(unit));
  SetOutputSink(sink);
  UpdateOutcome outcome;
  RunOptions run_options;
  run_options.unit_serial = [&unit] { return UnitSerial(unit); };
  run_options.nand_backup_path = options.nand_backup;
  std::optional<PackagePlan> plan;
  run_options.dry_run = options.dry_run;
  run_options.require_signature = options.require_signature;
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
      PrintPlan(*plan, options.link);
    }
    std::fflush(stdout);
  }
  if (outcome.complete() && options.dry_run && !json) {
    std::printf("%s\n", LoadLanguageString(text_id::kDryRunComplete).c_str());
    return 0;
  }
  if (outcome.complete()) {
    if (outcome.leftovers > 0) {
      const std::string left = FormatText(LoadLanguageString(text_id::kLeftoversForNextRun),
                                          static_cast<uint32_t>(outcome.leftovers));
      if (json) json->Emit("leftovers", "text", left);
      else std::printf("%s\n", left.c_str());
    }
    if (json) json->Result(true, log_path);
    else std::printf("%s\n", WithLogLine(text_id::kCliFinished, text_id::kCliFinishedLogNotWritten, log_path).c_str());
    return 0;
  }
  if (outcome.finished && outcome.disconnected) return ReportAppliedLinkLost(outcome, json.get(), log_path);
  if (outcome.finished) return ReportUndone(outcome, json.get(), log_path);
  const int failed_status = outcome.unit_busy ? kExitUnitBusy : kExitFailed;
  const std::string& failure = outcome.failure_text;
  // a pulled cable is put right by the next run: the user is told so
  const std::string disconnected =
      outcome.disconnected ? LoadLanguageString(text_id::kUnitDisconnected) : std::string();
  const std::optional<FailureReason> reason = ExplainOutcome(outcome);
  if (json) {
    if (outcome.disconnected) json->Emit("disconnected", "text", disconnected);
    json->Result(false, failure, 0, reason ? &*reason : nullptr);
  } else {
    // the plain reason first, the engine's text (with its codes as the
    // log has them) below it
    std::fflush(stdout);
    if (reason) std::fprintf(stderr, "%s\n", reason->text.c_str());
    std::fprintf(stderr, "%s\n",
                 FormatText(LoadLanguageString(text_id::kCliFailed),
                            reason ? reason->detail : failure)
                     .c_str());
    std::fprintf(stderr, "%s\n", WithLogLine(text_id::kCliLog, text_id::kCliLogNotWritten, log_path).c_str());
  }
  if (StopRequested()) return kExitStopped;
  return outcome.refused ? kExitPackageRefused : failed_status;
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
  cmd->add_flag("--require-signature", options->require_signature,
                "Refuse a package that is not signed by a trusted key (as RequireSignature=1 does)");
  cmd->add_flag("--dry-run", options->dry_run,
                "Load and validate the package against the unit and print the plan; change nothing");
  AddLinkOption(*cmd, options->link);
  cmd->add_option("--history", options->history,
                  "The service desk's history server (postgresql://HOST/DB, no password: libpq's password or "
                  "service file holds it), for this run");
  cmd->callback([&action, options, exe_dir] {
    action = [options, exe_dir] {
      if (!options->history.empty()) SetDeskHistoryUrl(options->history);
      StopAtSafePointOnSignals();
      return RunUpdateCommand(*options, exe_dir);
    };
  });
}

}  // namespace zelfw::cli
