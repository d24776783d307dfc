/*
 * Records one run as a history row and lets the run go on when the history fails. The constructor
 * fills the record and opens the store, Begin inserts the row, SetPackage and Step add to the
 * record, and End writes the result and then sends the outbox to the desk. Store changes pass
 * through Write, which turns an exception into a notice, and at most one notice is shown per
 * object. Code without access to the object reports steps through the global pointer.
 */
#include "run/history/run_history.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "device/unit_traffic.h"
#include "platform/base/pc_identity.h"
#include "platform/base/stop_request.h"
#include "platform/output/output.h"
#include "run/failure_reason.h"
#include "run/history/desk_history.h"
#include "run/history/step_durations.h"

namespace zelfw {
namespace {

// Not owned: whoever sets it keeps the object alive, and the destructor clears it only if it still
// points to that object.
RunHistory* g_current = nullptr;

// zelfwupd-cli's exit statuses (its --help lists them).
constexpr int kExitFailed = 1;
constexpr int kExitTransactionsUndone = 4;
constexpr int kExitPackageRefused = 5;
constexpr int kExitAppliedLinkLost = 6;
constexpr int kExitUnitBusy = 7;
constexpr int kExitStopped = 130;

}  // namespace

// The order of the tests decides: a finished run keeps its own status even when a stop was
// requested, so finished with a lost link gives 6, not 130. AttemptOutcomeName tests in the same
// order, and the two have to change together.
int AttemptExitStatus(const UpdateOutcome& o, bool stopped) {
  if (o.complete()) return 0;
  if (o.finished && o.disconnected) return kExitAppliedLinkLost;
  if (o.finished) return kExitTransactionsUndone;
  if (stopped) return kExitStopped;
  if (o.refused) return kExitPackageRefused;
  return o.unit_busy ? kExitUnitBusy : kExitFailed;
}

std::string AttemptOutcomeName(const UpdateOutcome& o, bool stopped) {
  if (o.complete()) return "finished";
  if (o.finished && o.disconnected) return "applied-link-lost";
  if (o.finished) return "finished-undone";
  if (stopped) return "stopped";
  if (o.refused) return "refused";
  if (o.unit_busy) return "busy";
  // Both names share exit status 1; only the history tells them apart.
  return o.disconnected ? "disconnected" : "failed";
}

RunHistory::RunHistory(const std::string& serial, const std::string& model, const std::string& package_dir) {
  record_.id = NewAttemptId();
  record_.serial = serial;
  record_.model = model;
  record_.package_dir = package_dir;
  record_.host = PcHostName();
  record_.user = PcUserName();
  record_.program_version = ZELFW_VERSION;
  record_.pid = ::getpid();
  std::error_code ec;
  record_.log_path = std::filesystem::absolute(LogFilePath(), ec).string();
  const std::filesystem::path file = HistoryStore::DefaultFile();
  try {
    store_.emplace(file);
  } catch (const std::exception& e) {
    // a damaged database goes aside, whole, and a new one takes its place
    const std::string aside = file.string() + ".damaged-" + UtcTimestamp();
    std::error_code rename_ec;
    if (std::filesystem::exists(file, rename_ec)) {
      std::filesystem::rename(file, aside, rename_ec);
      for (const char* part : {"-wal", "-shm"}) std::filesystem::remove(file.string() + part, rename_ec);
    }
    try {
      if (rename_ec) throw;
      store_.emplace(file);
      SaidAsIs(FormatText(LoadLanguageString(text_id::kHistorySetAside), file.string(), aside));
    } catch (const std::exception& again) {
      // store_ stays empty here, and the run goes on without a history.
      Said(again.what());
    }
  }
}

RunHistory::~RunHistory() {
  if (g_current == this) g_current = nullptr;
}

void RunHistory::Said(const std::string& why) { SaidAsIs(FormatText(LoadLanguageString(text_id::kHistoryNotWritten), why)); }

void RunHistory::SaidAsIs(const std::string& text) {
  // The first notice wins, so a history that fails at every write does not repeat itself.
  if (said_) return;
  said_ = true;
  ShowNotice(text);
}

template <typename F>
void RunHistory::Write(F f) {
  if (!store_) return;
  try {
    f(*store_);
  } catch (const std::exception& e) {
    Said(e.what());
  }
}

void RunHistory::Begin(bool unit_locked) {
  record_.started_utc = UtcTimestamp();
  Write([this, unit_locked](HistoryStore& s) {
    s.Begin(record_, unit_locked);
    // Reached only when the insert succeeded. While it is false, SetPackage, Recovered and End
    // skip their writes, since there is no row to change.
    begun_ = true;
  });
}

void RunHistory::SetPackage(const std::string& xml_sha256, const std::string& manifest_sha256,
                            const std::string& signer) {
  record_.xml_sha256 = xml_sha256;
  record_.manifest_sha256 = manifest_sha256;
  record_.signer = signer;
  // Before Begin the values just wait in record_ and go in with the insert.
  if (begun_) Write([this](HistoryStore& s) { s.Update(record_); });
}

void RunHistory::Step(int n) {
  // Only a higher step counts, so each is recorded once with its first time. The text stays in
  // memory until the next Update writes it.
  if (n <= last_step_) return;
  last_step_ = n;
  record_.step_times += (record_.step_times.empty() ? "" : ";") + std::to_string(n) + "=" + UtcTimestamp();
}

std::optional<uint64_t> RunHistory::LastNandStepSeconds() {
  if (!store_) return std::nullopt;
  try {
    HistoryFilter filter;
    filter.serial = record_.serial;
    // Bounds the search to the unit's 100 newest rows; a row that yields no figure passes the
    // search on to the next older one.
    filter.limit = 100;
    for (const AttemptRecord& r : store_->Query(filter)) {
      // this run's own row is "running" until it ends
      if (r.outcome == "running") continue;
      if (const std::optional<uint64_t> seconds = StepSeconds(r.step_times, 1, 2)) return seconds;
    }
  } catch (const std::exception&) {
    // a history that cannot be read only leaves the figure out
  }
  return std::nullopt;
}

void RunHistory::Recovered() {
  if (begun_) Write([this](HistoryStore& s) { s.MarkRecovered(record_.serial, record_.id); });
}

void RunHistory::End(const UpdateOutcome& outcome) {
  // Read once, so that the outcome name and the exit status agree even if a stop request arrives
  // between the two calls.
  const bool stopped = StopRequested();
  record_.ended_utc = UtcTimestamp();
  record_.outcome = AttemptOutcomeName(outcome, stopped);
  record_.exit_status = AttemptExitStatus(outcome, stopped);
  if (const std::optional<FailureReason> reason = ExplainOutcome(outcome)) record_.reason_kind = reason->kind;
  record_.transactions_undone = static_cast<int64_t>(outcome.undone.size());
  // the item that failed was undone with the rest
  const int64_t executed = loaded_ - remaining_ - (outcome.finished ? 0 : 1);
  // With 10 loaded, 3 remaining, an unfinished run and 2 undone, executed is 10 - 3 - 1 = 6 and 4
  // are recorded. With nothing loaded, an unfinished run gives -1, which max raises to 0.
  record_.items_applied = last_step_ >= 2 ? std::max<int64_t>(0, executed - record_.transactions_undone) : 0;
  const UnitTraffic traffic = CurrentUnitTraffic();
  record_.bytes_written = static_cast<int64_t>(traffic.written);
  record_.bytes_read_back = static_cast<int64_t>(traffic.read_back);
  if (begun_) Write([this](HistoryStore& s) { s.Update(record_); });
  // Sent after the update, so the desk gets the final version of the row. This does not depend on
  // begun_: rows left over from earlier runs go out even when this run has none.
  if (store_) {
    if (std::optional<std::string> failed = SendToDesk(*store_)) SaidAsIs(*failed);
  }
}

void SetCurrentRunHistory(RunHistory* history) { g_current = history; }
RunHistory* CurrentRunHistory() { return g_current; }

// Does nothing while no run history is set, so callers need no check.
void NoteRunStep(int n) {
  if (g_current) g_current->Step(n);
}

}  // namespace zelfw
