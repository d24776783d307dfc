/*
 * Wraps SQLite handles so that failed calls become exceptions and scope ends release what was
 * opened. A statement is prepared against a database, bound, stepped and read column by column,
 * and Reset readies it for another round. Statements and transactions hold a reference to their
 * database, so it must outlive them.
 */
#include "platform/db/sqlite_db.h"

namespace zelfw {

SqliteDb::SqliteDb(const std::filesystem::path& file, int busy_ms) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle that holds the message; it is null only when
    // memory ran out. The text is copied because closing frees it.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error(file.string() + ": " + message);
  }
  sqlite3_busy_timeout(db_, busy_ms);
  sqlite3_extended_result_codes(db_, 1);
}

// The v2 close puts off the real close until the last statement is finalized, where the plain one
// would refuse.
SqliteDb::~SqliteDb() { sqlite3_close_v2(db_); }

void SqliteDb::Fail(std::string_view what) const {
  throw Error(std::string(what) + ": " + sqlite3_errmsg(db_));
}

void SqliteDb::Exec(std::string_view sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw Error(text);
  }
}

int64_t SqliteDb::UserVersion() {
  SqliteStatement s(*this, "PRAGMA user_version");
  return s.Step() ? s.Number(0) : 0;
}

void SqliteDb::SetUserVersion(int64_t version) { Exec("PRAGMA user_version = " + std::to_string(version)); }

SqliteStatement::SqliteStatement(SqliteDb& db, std::string_view sql) : db_(db) {
  // The length is passed, so the view needs no terminator. Only the first statement in the text is
  // compiled.
  if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK)
    db.Fail("prepare");
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

SqliteStatement& SqliteStatement::Bind(int position, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go before Step.
  if (sqlite3_bind_text(statement_, position, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    db_.Fail("bind");
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int position, int64_t number) {
  if (sqlite3_bind_int64(statement_, position, number) != SQLITE_OK) db_.Fail("bind");
  return *this;
}

SqliteStatement& SqliteStatement::BindNull(int position) {
  if (sqlite3_bind_null(statement_, position) != SQLITE_OK) db_.Fail("bind");
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int position, const std::optional<int64_t>& number) {
  return number ? Bind(position, *number) : BindNull(position);
}

bool SqliteStatement::Step() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  db_.Fail("step");
}

void SqliteStatement::Run() {
  while (Step()) {
  }
}

void SqliteStatement::Reset() {
  // A reset alone keeps the old bindings; clearing them makes a position left unbound next time
  // NULL.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

std::string SqliteStatement::Text(int column) const {
  // The text is fetched before its length, since the fetch may convert the value and change the
  // byte count. NULL reads as an empty string; IsNull tells the two apart.
  const unsigned char* text = sqlite3_column_text(statement_, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
              : std::string();
}

int64_t SqliteStatement::Number(int column) const { return sqlite3_column_int64(statement_, column); }

bool SqliteStatement::IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

// IMMEDIATE takes the write lock here, so a competing writer shows up now and not at the first
// write.
SqliteTransaction::SqliteTransaction(SqliteDb& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }

SqliteTransaction::~SqliteTransaction() {
  if (done_) return;
  try {
    db_.Exec("ROLLBACK");
  } catch (const std::exception&) {
  }
}

void SqliteTransaction::Commit() {
  db_.Exec("COMMIT");
  // Reached only when COMMIT succeeded; if it threw, the destructor still rolls back.
  done_ = true;
}

}  // namespace zelfw
