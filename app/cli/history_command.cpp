// zelfwupd-cli history [sync]: the attempts this PC remembers (or the
// service desk's server holds), newest first, as words on a terminal or with
// stable keys as JSON (one object a line) or CSV; "sync" sends what the
// desk's server does not have yet.
#include <cstdio>
#include <memory>

#include "app/cli/commands.h"
#include "app/cli/desk_tool.h"
#include "app/program_start.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "run/history/desk_history.h"
#include "run/history/history_store.h"

namespace zelfw::cli {
namespace {

// Filled by the parser and read later by the stored action. The defaults stand for options not
// given, and an empty string means no such option.
struct HistoryOptions {
  std::string unit;
  std::string since;
  std::string outcome;
  std::string from = "pc";
  std::string history;
  bool json = false;
  bool csv = false;
};

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
    // control characters below; the cast prevents that.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') out += std::string("\\") + c;
    else if (u < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", u);
      out += hex;
    } else out += c;
  }
  return out + "\"";
}

// Quotes a cell when it holds a comma, a quote or a line break, and doubles the quotes inside:
// a,"b" becomes "a,""b""".
std::string CsvText(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The columns of JSON and CSV, in this order: the keys scripts rely on.
std::vector<std::pair<const char*, std::string>> Fields(const AttemptRecord& r) {
  // An attempt without an exit status gives an empty string here, which Print writes as null in
  // JSON and as an empty cell in CSV.
  return {{"id", r.id},
          {"serial", r.serial},
          {"model", r.model},
          {"started", r.started_utc},
          {"ended", r.ended_utc},
          {"steps", r.step_times},
          {"outcome", r.outcome},
          {"exit_status", r.exit_status ? std::to_string(*r.exit_status) : std::string()},
          {"reason_kind", r.reason_kind},
          {"items_applied", std::to_string(r.items_applied)},
          {"transactions_undone", std::to_string(r.transactions_undone)},
          {"bytes_written", std::to_string(r.bytes_written)},
          {"bytes_read_back", std::to_string(r.bytes_read_back)},
          {"package", r.package_dir},
          {"xml_sha256", r.xml_sha256},
          {"manifest_sha256", r.manifest_sha256},
          {"signer", r.signer},
          {"log", r.log_path},
          {"host", r.host},
          {"user", r.user},
          {"version", r.program_version},
          {"recovered_by", r.recovered_by}};
}

// The keys whose values JSON writes without quotes. It has to match the numeric entries of Fields:
// a text key listed here would produce broken JSON.
bool IsNumberKey(std::string_view key) {
  return key == "exit_status" || key == "items_applied" || key == "transactions_undone" ||
         key == "bytes_written" || key == "bytes_read_back";
}

void Print(const std::vector<AttemptRecord>& rows, const HistoryOptions& o) {
  if (o.csv) {
    bool first = true;
    // The header comes from the keys of an empty record, so it has the same columns in the same
    // order as the rows. It is printed even when no attempt matches.
    for (const auto& [key, value] : Fields(AttemptRecord{})) std::printf("%s%s", first ? "" : ",", key), first = false;
    std::printf("\n");
  }
  for (const AttemptRecord& r : rows) {
    if (o.json || o.csv) {
      // JSON and CSV share this loop, which relies on the two flags not being set together;
      // AddHistoryCommand makes the options exclude each other.
      std::string line = o.json ? "{" : "";
      bool first = true;
      for (const auto& [key, value] : Fields(r)) {
        if (!first) line += ",";
        first = false;
        if (o.csv) line += CsvText(value);
        else line += JsonText(key) + ":" + (IsNumberKey(key) ? (value.empty() ? "null" : value) : JsonText(value));
      }
      std::printf("%s%s\n", line.c_str(), o.json ? "}" : "");
      continue;
    }
    Say(FormatText(LoadLanguageString(text_id::kCliHistoryLine), r.started_utc, r.serial, r.model, r.outcome,
                   r.exit_status ? std::to_string(*r.exit_status) : std::string("-"), r.host, r.user,
                   r.package_dir));
  }
  // The note about an empty history is for people. JSON then prints nothing and CSV just its
  // header, so scripts don't meet a line they can't parse.
  if (rows.empty() && !o.json && !o.csv) Say(LoadLanguageString(text_id::kCliHistoryEmpty));
}

int ShowHistory(const HistoryOptions& o, const std::string& exe_dir) {
  // Has to come before the query, so that a server named on the command line is the one in force
  // when the desk is asked.
  if (!o.history.empty()) SetDeskHistoryUrl(o.history);
  HistoryFilter filter;
  filter.since = o.since;
  filter.outcome = o.outcome;
  if (!o.unit.empty()) {
    // a unit's serial as it stands, or a unit to ask for its serial
    if (o.unit.find(':') == std::string::npos) {
      // Without a colon the text is used as the serial itself, so the history of a unit that is
      // not plugged in can still be read.
      filter.serial = o.unit;
    } else {
      // SerialOf has already told the user when no unit is there, so just the status is left to
      // return.
      const std::optional<std::string> serial = SerialOf(StartUnit(o.unit, exe_dir));
      if (!serial) return kExitBadUnit;
      filter.serial = *serial;
    }
  }
  // Opening the store, the query and the printing share one handler: an exception from any of them
  // becomes a message and status 1, not the 2 that main gives for an uncaught one.
  try {
    if (o.from == "desk") {
      Print(QueryDesk(filter), o);
    } else {
      HistoryStore store(HistoryStore::DefaultFile());
      Print(store.Query(filter), o);
    }
  } catch (const std::exception& e) {
    SayError(e.what());
    return kExitFailed;
  }
  return 0;
}

int SyncHistory(const HistoryOptions& o) {
  if (!o.history.empty()) SetDeskHistoryUrl(o.history);
  // Checked after --history has been applied, so the option alone is enough to name a desk.
  if (!DeskHistoryUrl()) {
    SayError(LoadLanguageString(text_id::kHistoryNoDesk));
    return kExitFailed;
  }
  try {
    HistoryStore store(HistoryStore::DefaultFile());
    // Counted before sending, because this is the number the closing message reports.
    const size_t waiting = store.Outbox().size();
    if (std::optional<std::string> failed = SendToDesk(store)) {
      SayError(*failed);
      return kExitFailed;
    }
    Say(FormatText(LoadLanguageString(text_id::kCliHistorySent), static_cast<uint32_t>(waiting)));
  } catch (const std::exception& e) {
    SayError(e.what());
    return kExitFailed;
  }
  return 0;
}

}  // namespace

void AddHistoryCommand(CLI::App& app, const std::string& exe_dir, Action& action) {
  // Shared ownership keeps the options alive after this function returns: the parser writes into
  // them during parse, and the action reads them later still.
  auto o = std::make_shared<HistoryOptions>();
  CLI::App* cmd = app.add_subcommand("history", "Every update attempt this computer remembers, newest first");
  cmd->add_option("--unit", o->unit, "Only this unit: its serial, or sim:FOLDER / usb:SERIAL");
  cmd->add_option("--since", o->since, "Only attempts that started on or after this UTC date or time (2027-01-03)");
  cmd->add_option("--outcome", o->outcome, "Only attempts with this outcome (finished, failed, interrupted, ...)");
  cmd->add_option("--from", o->from, "Where to read: pc (this computer, the default) or desk (the service desk's server)")
      ->check(CLI::IsMember({"pc", "desk"}));
  cmd->add_option("--history", o->history, "The service desk's history server (postgresql://HOST/DB)");
  CLI::Option* json = cmd->add_flag("--json", o->json, "One JSON object per attempt");
  CLI::Option* csv = cmd->add_flag("--csv", o->csv, "CSV with a header line");
  // Giving both ends in status 108 by way of ExitForParseError.
  json->excludes(csv);
  CLI::App* sync = cmd->add_subcommand("sync", "Send the service desk's server what it does not have yet");
  // Bound to the same field as the option above, so --history may stand before or after the word
  // sync.
  sync->add_option("--history", o->history, "The service desk's history server (postgresql://HOST/DB)");
  // Runs during parsing and just stores the work, since main loads the language texts afterwards
  // and both actions need them. The action is held by reference, so the caller's object must
  // outlive the parse; exe_dir is copied.
  cmd->callback([&action, o, exe_dir, sync] {
    if (sync->parsed()) action = [o] { return SyncHistory(*o); };
    else action = [o, exe_dir] { return ShowHistory(*o, exe_dir); };
  });
}

}  // namespace zelfw::cli
