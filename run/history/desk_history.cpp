/*
 * Copies attempt rows from the PC's SQLite history into a PostgreSQL table and reads that table
 * back. SendToDesk takes the store's outbox, upserts it row by row and marks each row once the
 * server has accepted it, turning exceptions into a text; QueryDesk connects the same way but lets
 * errors reach its caller. Both go through Connect, which resolves the URL, refuses a password in
 * it and makes the table if needed. The schema, the upsert, the parameter array and the result
 * reader share one column order, so a new column has to be added to all of them.
 */
#include "run/history/desk_history.h"

#include <libpq-fe.h>

#include <memory>

#include "package/signing/trusted_keys.h"
#include "platform/base/error.h"
#include "platform/formats/ini/private_profile.h"
#include "platform/output/output.h"
#include "platform/settings/settings_store.h"

namespace zelfw {
namespace {

constexpr std::string_view kSettingHistory = "History";

// The optional tells "never set" from "set to empty", a difference DeskHistoryUrl relies on.
// Nothing here locks it, so it has to be set before other threads read it.
std::optional<std::string>& UrlOverride() {
  static std::optional<std::string> url;
  return url;
}

// One deleter serves both libpq handle types by overload. unique_ptr does not call it for null, so
// a failed connection or result needs no special case.
struct PgDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgConnection = std::unique_ptr<PGconn, PgDeleter>;
using PgResult = std::unique_ptr<PGresult, PgDeleter>;

// The server's schema: the PC's columns, and the attempt's id as its key.
// Made under a lock of its own: two PCs making the table at once would
// otherwise collide in the server's catalogue.
constexpr const char* kDeskSchema = R"(
  BEGIN;
  SELECT pg_advisory_xact_lock(27310001);
  CREATE TABLE IF NOT EXISTS zelfwupd_attempts (
    id TEXT PRIMARY KEY, serial TEXT NOT NULL, model TEXT NOT NULL, started_utc TEXT NOT NULL,
    ended_utc TEXT NOT NULL, step_times TEXT NOT NULL, package_dir TEXT NOT NULL, xml_sha256 TEXT NOT NULL,
    manifest_sha256 TEXT NOT NULL, signer TEXT NOT NULL, outcome TEXT NOT NULL, exit_status INTEGER,
    reason_kind TEXT NOT NULL, items_applied BIGINT NOT NULL, transactions_undone BIGINT NOT NULL,
    bytes_written BIGINT NOT NULL, bytes_read_back BIGINT NOT NULL, log_path TEXT NOT NULL, host TEXT NOT NULL,
    "user" TEXT NOT NULL, program_version TEXT NOT NULL, pid BIGINT NOT NULL, recovered_by TEXT NOT NULL,
    row_version BIGINT NOT NULL);
  CREATE INDEX IF NOT EXISTS zelfwupd_attempts_by_unit ON zelfwupd_attempts (serial, started_utc);
  COMMIT;)";

// The insert names no columns, so $1 to $24 follow the column order of kDeskSchema. The final
// WHERE lets a row be sent twice: with version 2 on the server, version 3 replaces it, while
// version 2 or 1 changes nothing and still ends as a successful command, so the sender can go on
// and mark the row.
constexpr const char* kUpsert = R"(
  INSERT INTO zelfwupd_attempts VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16,
                                        $17, $18, $19, $20, $21, $22, $23, $24)
  ON CONFLICT (id) DO UPDATE SET serial = EXCLUDED.serial, model = EXCLUDED.model,
    started_utc = EXCLUDED.started_utc, ended_utc = EXCLUDED.ended_utc, step_times = EXCLUDED.step_times,
    package_dir = EXCLUDED.package_dir, xml_sha256 = EXCLUDED.xml_sha256,
    manifest_sha256 = EXCLUDED.manifest_sha256, signer = EXCLUDED.signer, outcome = EXCLUDED.outcome,
    exit_status = EXCLUDED.exit_status, reason_kind = EXCLUDED.reason_kind,
    items_applied = EXCLUDED.items_applied, transactions_undone = EXCLUDED.transactions_undone,
    bytes_written = EXCLUDED.bytes_written, bytes_read_back = EXCLUDED.bytes_read_back,
    log_path = EXCLUDED.log_path, host = EXCLUDED.host, "user" = EXCLUDED."user",
    program_version = EXCLUDED.program_version, pid = EXCLUDED.pid, recovered_by = EXCLUDED.recovered_by,
    row_version = EXCLUDED.row_version
  WHERE zelfwupd_attempts.row_version < EXCLUDED.row_version)";

// The message is copied out of the connection first, because the throw unwinds the caller's
// PgConnection and frees libpq's buffer with it. A null connection is how libpq reports that it
// could not allocate one.
[[noreturn]] void Fail(PGconn* c, std::string_view what) {
  std::string message = c ? PQerrorMessage(c) : "out of memory";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  throw Error(std::string(what) + ": " + message);
}

// A URL with a password in it is never used: the password would sit in a
// setting, on a command line or in a log.
void RefuseInlinePassword(const std::string& url) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  if (!options) {
    const std::string why = error ? error : "not a connection string";
    // The text was copied into why above, so libpq's buffer can be released before the throw.
    PQfreemem(error);
    throw Error(FormatText(LoadLanguageString(text_id::kHistoryBadUrl), why));
  }
  bool has_password = false;
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (std::string_view(o->keyword) == "password" && o->val && *o->val) has_password = true;
  // Released before the throw below, since no owner object holds the array.
  PQconninfoFree(options);
  if (has_password) throw Error(LoadLanguageString(text_id::kHistoryPasswordRefused));
}

PgConnection Connect() {
  const std::optional<std::string> url = DeskHistoryUrl();
  if (!url) throw Error(LoadLanguageString(text_id::kHistoryNoDesk));
  RefuseInlinePassword(*url);
  // a desk's server that does not answer costs a run a few seconds at most
  const char* keywords[] = {"dbname", "connect_timeout", "application_name", nullptr};
  const char* values[] = {url->c_str(), "5", "zelfwupd", nullptr};
  // The last argument makes libpq expand dbname as a whole connection string. Entries after dbname
  // override what the URL says, so the five-second timeout holds even when the URL names another.
  PgConnection c(PQconnectdbParams(keywords, values, 1));
  if (!c || PQstatus(c.get()) != CONNECTION_OK) Fail(c.get(), "connect");
  // PQexec runs the whole script and stops at the first statement that fails, so the one result
  // checked here stands for all of them. The advisory lock is released when the transaction ends.
  PgResult schema(PQexec(c.get(), kDeskSchema));
  if (PQresultStatus(schema.get()) != PGRES_COMMAND_OK) Fail(c.get(), "schema");
  return c;
}

}  // namespace

void SetDeskHistoryUrl(std::string url) { UrlOverride() = std::move(url); }

std::optional<std::string> DeskHistoryUrl() {
  // An empty override switches the desk off for this process, even when a configuration file or
  // setting names a server.
  if (UrlOverride()) return UrlOverride()->empty() ? std::nullopt : UrlOverride();
  const auto system_wide = GetPrivateProfileValue("zelfwupd", std::string(kSettingHistory),
                                                  SystemConfigFolder() / "zelfwupd.conf");
  // An empty system-wide value counts as absent and falls through to the program's own setting.
  if (system_wide && !system_wide->empty()) return system_wide;
  const std::string own = GetSetting(kSettingHistory, "");
  if (!own.empty()) return own;
  return std::nullopt;
}

std::optional<std::string> SendToDesk(HistoryStore& store) {
  if (!DeskHistoryUrl()) return std::nullopt;
  try {
    const std::vector<AttemptRecord> rows = store.Outbox();
    // Checked before connecting, so a run with nothing to send does not touch the network.
    if (rows.empty()) return std::nullopt;
    PgConnection c = Connect();
    for (const AttemptRecord& r : rows) {
      // These strings own the text that values points into, so they have to live until
      // PQexecParams returns. Index 0 is the exit status, 1 to 4 the counters, 5 the pid and 6 the
      // row version.
      const std::string numbers[] = {r.exit_status ? std::to_string(*r.exit_status) : std::string(),
                                     std::to_string(r.items_applied), std::to_string(r.transactions_undone),
                                     std::to_string(r.bytes_written), std::to_string(r.bytes_read_back),
                                     std::to_string(r.pid), std::to_string(r.row_version)};
      // A null pointer is sent as SQL NULL, which keeps an attempt without an exit status apart
      // from one that ended with 0.
      const char* values[24] = {r.id.c_str(), r.serial.c_str(), r.model.c_str(), r.started_utc.c_str(),
                                r.ended_utc.c_str(), r.step_times.c_str(), r.package_dir.c_str(),
                                r.xml_sha256.c_str(), r.manifest_sha256.c_str(), r.signer.c_str(),
                                r.outcome.c_str(), r.exit_status ? numbers[0].c_str() : nullptr,
                                r.reason_kind.c_str(), numbers[1].c_str(), numbers[2].c_str(),
                                numbers[3].c_str(), numbers[4].c_str(), r.log_path.c_str(), r.host.c_str(),
                                r.user.c_str(), r.program_version.c_str(), numbers[5].c_str(),
                                r.recovered_by.c_str(), numbers[6].c_str()};
      // No parameter types are given, so the server derives them from the table's columns and
      // converts the texts itself. Each row is its own transaction: if the third of five fails,
      // the first two stay sent and marked.
      PgResult sent(PQexecParams(c.get(), kUpsert, 24, nullptr, values, nullptr, nullptr, 0));
      if (PQresultStatus(sent.get()) != PGRES_COMMAND_OK) Fail(c.get(), "insert");
      // marked only once the server has it: a cut here sends it again, and
      // the server keeps one row per attempt
      store.MarkSent(r.id, r.row_version);
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    return FormatText(LoadLanguageString(text_id::kHistoryDeskUnreachable), std::string(e.what()));
  }
}

std::vector<AttemptRecord> QueryDesk(const HistoryFilter& f) {
  PgConnection c = Connect();
  std::string sql =
      "SELECT id, serial, model, started_utc, ended_utc, step_times, package_dir, xml_sha256, manifest_sha256, "
      "signer, outcome, exit_status, reason_kind, items_applied, transactions_undone, bytes_written, "
      "bytes_read_back, log_path, host, \"user\", program_version, pid, recovered_by, row_version "
      "FROM zelfwupd_attempts WHERE ($1 = '' OR serial = $1) AND ($2 = '' OR started_utc >= $2) "
      "AND ($3 = '' OR outcome = $3) ORDER BY started_utc DESC, id DESC";
  // The limit is an unsigned number, so it adds only digits to the statement; 0 adds no clause and
  // returns every match.
  if (f.limit) sql += " LIMIT " + std::to_string(f.limit);
  const char* values[] = {f.serial.c_str(), f.since.c_str(), f.outcome.c_str()};
  PgResult rows(PQexecParams(c.get(), sql.c_str(), 3, nullptr, values, nullptr, nullptr, 0));
  if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) Fail(c.get(), "query");
  std::vector<AttemptRecord> out;
  for (int i = 0; i < PQntuples(rows.get()); ++i) {
    auto text = [&](int col) { return std::string(PQgetvalue(rows.get(), i, col)); };
    // Results come back as text. stoll throws on an empty string, so this suits only columns
    // declared NOT NULL.
    auto number = [&](int col) { return static_cast<int64_t>(std::stoll(text(col))); };
    AttemptRecord r;
    r.id = text(0);
    r.serial = text(1);
    r.model = text(2);
    r.started_utc = text(3);
    r.ended_utc = text(4);
    r.step_times = text(5);
    r.package_dir = text(6);
    r.xml_sha256 = text(7);
    r.manifest_sha256 = text(8);
    r.signer = text(9);
    r.outcome = text(10);
    // libpq returns an empty string for NULL, which number() could not convert, so the null test
    // has to come first.
    if (!PQgetisnull(rows.get(), i, 11)) r.exit_status = number(11);
    r.reason_kind = text(12);
    r.items_applied = number(13);
    r.transactions_undone = number(14);
    r.bytes_written = number(15);
    r.bytes_read_back = number(16);
    r.log_path = text(17);
    r.host = text(18);
    r.user = text(19);
    r.program_version = text(20);
    r.pid = number(21);
    r.recovered_by = text(22);
    r.row_version = number(23);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zelfw
