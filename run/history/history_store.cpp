/*
 * Keeps the attempt rows in a SQLite file and tracks which version of each row the desk's server
 * has. Opening a store makes the file, checks it and migrates it; Begin then inserts a row, and
 * Update and MarkRecovered change rows and raise row_version. Outbox returns rows whose
 * desk_version lags behind, and MarkSent catches desk_version up, so any later change queues the
 * row again. A database with a later schema can be queried but not changed.
 */
#include "run/history/history_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "device/journal/unit_journal.h"
#include "platform/base/error.h"
#include "platform/base/pc_identity.h"
#include "platform/db/sqlite_db.h"
#include "platform/io/own_files.h"
#include "platform/output/pc_file_error.h"

namespace zelfw {
namespace {

// How long a run waits for another program writing the history (several
// units updated at once share it).
constexpr int kBusyMs = 5000;

// Migration N makes schema N from schema N-1; each keeps every row.
const char* const kMigrations[] = {
    // 1: the first schema
    R"(CREATE TABLE attempts (
         id TEXT PRIMARY KEY,
         serial TEXT NOT NULL DEFAULT '', model TEXT NOT NULL DEFAULT '',
         started_utc TEXT NOT NULL, ended_utc TEXT NOT NULL DEFAULT '',
         step_times TEXT NOT NULL DEFAULT '',
         package_dir TEXT NOT NULL DEFAULT '', xml_sha256 TEXT NOT NULL DEFAULT '',
         manifest_sha256 TEXT NOT NULL DEFAULT '', signer TEXT NOT NULL DEFAULT '',
         outcome TEXT NOT NULL, exit_status INTEGER, reason_kind TEXT NOT NULL DEFAULT '',
         items_applied INTEGER NOT NULL DEFAULT 0, transactions_undone INTEGER NOT NULL DEFAULT 0,
         bytes_written INTEGER NOT NULL DEFAULT 0, bytes_read_back INTEGER NOT NULL DEFAULT 0,
         log_path TEXT NOT NULL DEFAULT '', host TEXT NOT NULL, user TEXT NOT NULL,
         program_version TEXT NOT NULL, pid INTEGER NOT NULL DEFAULT 0,
         recovered_by TEXT NOT NULL DEFAULT '',
         row_version INTEGER NOT NULL DEFAULT 1, desk_version INTEGER NOT NULL DEFAULT 0);
       CREATE INDEX attempts_by_unit ON attempts(serial, started_utc);
       CREATE INDEX attempts_outbox ON attempts(desk_version, row_version);)",
};

// The order is a contract: BindRecord numbers these columns from 1, ReadRecord from 0, and Begin's
// insert has one placeholder for each. desk_version is left out, so a new row gets the default 0
// and, at row_version 1, is in the outbox at once.
constexpr const char* kColumns =
    "id, serial, model, started_utc, ended_utc, step_times, package_dir, xml_sha256, manifest_sha256, signer, "
    "outcome, exit_status, reason_kind, items_applied, transactions_undone, bytes_written, bytes_read_back, "
    "log_path, host, user, program_version, pid, recovered_by, row_version";

// Update passes false for with_version because its statement has no ?24: the database raises the
// version itself, and binding a parameter that does not exist is an error in SQLite.
void BindRecord(SqliteStatement& s, const AttemptRecord& r, bool with_version = true) {
  s.Bind(1, r.id).Bind(2, r.serial).Bind(3, r.model).Bind(4, r.started_utc).Bind(5, r.ended_utc);
  s.Bind(6, r.step_times).Bind(7, r.package_dir).Bind(8, r.xml_sha256).Bind(9, r.manifest_sha256);
  s.Bind(10, r.signer).Bind(11, r.outcome).Bind(12, r.exit_status).Bind(13, r.reason_kind);
  s.Bind(14, r.items_applied).Bind(15, r.transactions_undone).Bind(16, r.bytes_written);
  s.Bind(17, r.bytes_read_back).Bind(18, r.log_path).Bind(19, r.host).Bind(20, r.user);
  s.Bind(21, r.program_version).Bind(22, r.pid).Bind(23, r.recovered_by);
  if (with_version) s.Bind(24, r.row_version);
}

// The columns have to be selected in kColumns order. exit_status is the one that may be NULL, and
// it stays unset then instead of reading as 0.
AttemptRecord ReadRecord(const SqliteStatement& s) {
  AttemptRecord r;
  r.id = s.Text(0);
  r.serial = s.Text(1);
  r.model = s.Text(2);
  r.started_utc = s.Text(3);
  r.ended_utc = s.Text(4);
  r.step_times = s.Text(5);
  r.package_dir = s.Text(6);
  r.xml_sha256 = s.Text(7);
  r.manifest_sha256 = s.Text(8);
  r.signer = s.Text(9);
  r.outcome = s.Text(10);
  if (!s.IsNull(11)) r.exit_status = s.Number(11);
  r.reason_kind = s.Text(12);
  r.items_applied = s.Number(13);
  r.transactions_undone = s.Number(14);
  r.bytes_written = s.Number(15);
  r.bytes_read_back = s.Number(16);
  r.log_path = s.Text(17);
  r.host = s.Text(18);
  r.user = s.Text(19);
  r.program_version = s.Text(20);
  r.pid = s.Number(21);
  r.recovered_by = s.Text(22);
  r.row_version = s.Number(23);
  return r;
}

// The file is made 0600 by the program itself, never through a link, before
// SQLite opens it (SQLite would follow the umask).
void MakeOwnDatabaseFile(const std::filesystem::path& file) {
  // The folder comes first, since the file is created inside it. O_CREAT without O_TRUNC leaves an
  // existing database as it is, and the descriptor closes on return, before SQLite opens the file
  // by name.
  if (OwnCheck folder = MakeOwnFolder(file.parent_path()); !folder) throw Error(OwnRefusalText(folder));
  OwnCheck check;
  UniqueFd fd = OpenOwnFile(file, O_RDWR | O_CREAT, &check);
  if (!fd) throw Error(OwnRefusalText(check));
}

}  // namespace

// The id reads as time, host and 16 hex digits, joined by dashes. Two 32-bit random numbers give 8
// digits each, which with the terminator fill the 17 bytes of bits.
std::string NewAttemptId() {
  std::random_device random;
  char bits[17];
  std::snprintf(bits, sizeof bits, "%08x%08x", random(), random());
  return UtcTimestamp() + "-" + PcHostName() + "-" + bits;
}

std::filesystem::path HistoryStore::DefaultFile() { return JournalFolder() / "history.sqlite3"; }

std::optional<AttemptRecord> LastEndedAttempt(const std::string& serial) {
  try {
    std::error_code ec;
    const std::filesystem::path file = HistoryStore::DefaultFile();
    // Opening a store would create a missing file, so a PC without a history is answered here.
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    HistoryStore store(file);
    HistoryFilter filter;
    filter.serial = serial;
    // Query returns the newest row first, so the first one that is not running is the last ended
    // attempt. The filter sets no limit, because several running rows may come before it.
    for (const AttemptRecord& r : store.Query(filter))
      if (r.outcome != "running") return r;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

HistoryStore::HistoryStore(const std::filesystem::path& file) {
  MakeOwnDatabaseFile(file);
  db_ = std::make_unique<SqliteDb>(file, kBusyMs);
  db_->Exec("PRAGMA journal_mode = WAL");
  db_->Exec("PRAGMA synchronous = NORMAL");
  // "quick_check" reads every page: a damaged file is found here, not mid-run
  {
    // A sound file gives the single row "ok"; otherwise the first problem found becomes part of
    // the error text.
    SqliteStatement check(*db_, "PRAGMA quick_check");
    if (!check.Step() || check.Text(0) != "ok") throw Error(file.string() + ": " + check.Text(0));
  }
  const int64_t version = db_->UserVersion();
  // A later schema may hold things this program does not know. Begin and Update then throw, while
  // MarkRecovered and MarkSent return without doing anything.
  if (version > kHistorySchemaVersion) {
    read_only_ = true;
    return;
  }
  if (version == kHistorySchemaVersion) return;
  // kMigrations[v] leads from schema v to v + 1: a new file has version 0 and runs entry 0 to
  // reach 1. If another program migrated it first, the loop runs no step. A new migration needs a
  // new array entry and a higher kHistorySchemaVersion together, or the index and the stored
  // version no longer match.
  SqliteTransaction migrate(*db_);
  // read again under the write lock: another program may have migrated it
  for (int64_t v = db_->UserVersion(); v < kHistorySchemaVersion; ++v) db_->Exec(kMigrations[v]);
  db_->SetUserVersion(kHistorySchemaVersion);
  migrate.Commit();
}

// Defined here because the header only declares SqliteDb, and unique_ptr needs the complete type
// to destroy it.
HistoryStore::~HistoryStore() = default;
HistoryStore::HistoryStore(HistoryStore&&) noexcept = default;

void HistoryStore::Begin(const AttemptRecord& attempt, bool unit_locked) {
  if (read_only_) throw Error("the history was written by a later version of the program");
  SqliteTransaction t(*db_);
  // This runs before the insert, or the new row, which is "running" too, would be marked
  // interrupted. The host test leaves rows from other PCs alone, and an empty serial is skipped
  // because it names no particular unit. The version rises so that the desk learns of the change.
  if (unit_locked && !attempt.serial.empty()) {
    SqliteStatement interrupted(*db_,
                                "UPDATE attempts SET outcome = 'interrupted', row_version = row_version + 1 "
                                "WHERE serial = ?1 AND outcome = 'running' AND host = ?2");
    interrupted.Bind(1, attempt.serial).Bind(2, attempt.host).Run();
  }
  SqliteStatement insert(*db_, std::string("INSERT INTO attempts (") + kColumns +
                                   ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
                                   "?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)");
  BindRecord(insert, attempt);
  insert.Run();
  t.Commit();
}

// The row_version in attempt is ignored and the stored one grows by 1, so a caller may keep
// reusing a record whose own number is out of date. desk_version stays as it was: a row at 1 and 1
// becomes 2 against 1 and returns to the outbox. An id that is not in the table changes nothing.
void HistoryStore::Update(AttemptRecord attempt) {
  if (read_only_) throw Error("the history was written by a later version of the program");
  SqliteStatement update(*db_,
                         "UPDATE attempts SET id = ?1, serial = ?2, model = ?3, started_utc = ?4, ended_utc = ?5, "
                         "step_times = ?6, package_dir = ?7, xml_sha256 = ?8, manifest_sha256 = ?9, signer = ?10, "
                         "outcome = ?11, exit_status = ?12, reason_kind = ?13, items_applied = ?14, "
                         "transactions_undone = ?15, bytes_written = ?16, bytes_read_back = ?17, log_path = ?18, "
                         "host = ?19, user = ?20, program_version = ?21, pid = ?22, recovered_by = ?23, "
                         "row_version = row_version + 1 WHERE id = ?1");
  BindRecord(update, attempt, false);
  update.Run();
}

void HistoryStore::MarkRecovered(const std::string& serial, const std::string& by) {
  if (read_only_) return;
  // The test for an empty recovered_by keeps the first recovering attempt; later ones do not
  // overwrite it.
  SqliteStatement s(*db_,
                    "UPDATE attempts SET recovered_by = ?2, row_version = row_version + 1 "
                    "WHERE serial = ?1 AND outcome = 'interrupted' AND recovered_by = ''");
  s.Bind(1, serial).Bind(2, by).Run();
}

std::vector<AttemptRecord> HistoryStore::Query(const HistoryFilter& f) {
  // An empty filter text makes its condition true for every row, and the numbered parameters let
  // one bound value serve both uses. Rows with the same start time are ordered by rowid, the later
  // insert first.
  std::string sql = std::string("SELECT ") + kColumns +
                    " FROM attempts WHERE (?1 = '' OR serial = ?1) AND (?2 = '' OR started_utc >= ?2) "
                    "AND (?3 = '' OR outcome = ?3) ORDER BY started_utc DESC, rowid DESC";
  if (f.limit) sql += " LIMIT " + std::to_string(f.limit);
  SqliteStatement s(*db_, sql);
  s.Bind(1, f.serial).Bind(2, f.since).Bind(3, f.outcome);
  std::vector<AttemptRecord> rows;
  while (s.Step()) rows.push_back(ReadRecord(s));
  return rows;
}

std::optional<AttemptRecord> HistoryStore::Find(const std::string& id) {
  SqliteStatement s(*db_, std::string("SELECT ") + kColumns + " FROM attempts WHERE id = ?1");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return ReadRecord(s);
}

// All rows are copied out before returning, so the read is over when the sender starts to mark
// them.
std::vector<AttemptRecord> HistoryStore::Outbox() {
  SqliteStatement s(*db_, std::string("SELECT ") + kColumns +
                              " FROM attempts WHERE desk_version < row_version ORDER BY rowid");
  std::vector<AttemptRecord> rows;
  while (s.Step()) rows.push_back(ReadRecord(s));
  return rows;
}

void HistoryStore::MarkSent(const std::string& id, int64_t row_version) {
  if (read_only_) return;
  // The caller passes the version it sent, not the current one: if the row moved from 2 to 3
  // meanwhile, desk_version becomes 2 and the row stays in the outbox. MAX keeps a slower sender
  // that reports 2 from undoing another's 3.
  SqliteStatement s(*db_, "UPDATE attempts SET desk_version = MAX(desk_version, ?2) WHERE id = ?1");
  s.Bind(1, id).Bind(2, row_version).Run();
}

}  // namespace zelfw
