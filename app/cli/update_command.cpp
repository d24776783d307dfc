// zelfwupd-cli update: one update run of the package beside the program (or
// in --package-dir) against the chosen unit, on a worker thread, shown on
// the terminal or as JSON events.
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/json_sink.h"
#include "app/cli/terminal_sink.h"
#include "app/unit_selection.h"
#include "device/fw_rapi.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "run/update_worker.h"

namespace zelfw::cli {
namespace {

struct UpdateOptions {
  std::string package_dir;
  std::string unit;
  bool json = false;
};

class CliHost : public UpdateHost {
 public:
  explicit CliHost(std::optional<std::string> model) : model_(std::move(model)) {}
  std::optional<std::string> ModelCode() const override { return model_; }
  void UpdateFinished() override { finished_ = true; }
  void ShowCancel() override { cancel_shown_ = true; }
  bool finished() const { return finished_; }

 private:
  std::optional<std::string> model_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancel_shown_{false};
};

// Passes everything on and keeps the log entries, to tell why a run failed.
class LogKeeper : public OutputSink {
 public:
  explicit LogKeeper(OutputSink& inner) : inner_(inner) {}
  void SetText(Control c, const std::string& t) override { inner_.SetText(c, t); }
  void SetBarRange(Control c, int lo, int hi) override { inner_.SetBarRange(c, lo, hi); }
  void SetBarPos(Control c, int pos) override { inner_.SetBarPos(c, pos); }
  void SetIcon(Control c, StepIconKind k) override { inner_.SetIcon(c, k); }
  void OnLogEntry(const std::string& text) override {
    inner_.OnLogEntry(text);
    std::lock_guard lock(mu_);
    entries_.push_back(text);
  }
  // What the log says about the failure: the entries between texts 10103
  // and 10104 when the run wrote them, else its last entry.
  std::string FailureText() const {
    std::lock_guard lock(mu_);
    const std::string before = LoadLanguageString(10103);
    const std::string after = LoadLanguageString(10104);
    std::string text;
    for (size_t i = entries_.size(); i-- > 0;) {
      if (entries_[i] != before || before.empty()) continue;
      for (size_t j = i + 1; j < entries_.size() && entries_[j] != after; ++j) text += entries_[j];
      break;
    }
    if (text.empty() && !entries_.empty()) text = entries_.back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
  }

 private:
  OutputSink& inner_;
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

std::array<std::string, 4> StepLabels() {
  return {LoadLanguageString(10304), LoadLanguageString(10305), LoadLanguageString(10306),
          LoadLanguageString(10307)};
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

  UnitChoice unit = ChooseUnit(options.unit, std::filesystem::path(exe_dir) / "sample-unit");
  if (!unit.notice.empty()) {
    if (json) json->Emit("notice", "text", unit.notice);
    else std::fprintf(stderr, "%s\n", unit.notice.c_str());
  }
  InstallUnitLink(unit);

  LogKeeper keeper(*sink);
  CliHost host(UnitModelCode(unit));
  SetOutputSink(&keeper);
  std::thread worker([&] { RunUpdate(host, package_dir); });
  worker.join();
  SetOutputSink(nullptr);
  ReleaseFWRAPI();

  const std::string log_path = std::filesystem::absolute(LogFilePath()).string();
  if (host.finished()) {
    if (json) json->Result(true, log_path);
    else std::printf("Update finished. Log: %s\n", log_path.c_str());
    return 0;
  }
  const std::string failure = keeper.FailureText();
  if (json) {
    json->Result(false, failure);
  } else {
    std::fflush(stdout);
    std::fprintf(stderr, "Update failed: %s\nLog: %s\n", failure.c_str(), log_path.c_str());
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
  cmd->callback([&action, options, exe_dir] {
    action = [options, exe_dir] { return RunUpdateCommand(*options, exe_dir); };
  });
}

}  // namespace zelfw::cli
