#pragma once
// A small RAII wrapper over SQLite: a database, prepared statements that
// bind by position and read columns, and transactions. Every failure is an
// Error with SQLite's own message.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace zelfw {

class SqliteDb;

class SqliteStatement {
 public:
  SqliteStatement(SqliteDb& db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Positions count from 1, as SQLite's do.
  SqliteStatement& Bind(int position, std::string_view text);
  SqliteStatement& Bind(int position, int64_t number);
  SqliteStatement& BindNull(int position);
  SqliteStatement& Bind(int position, const std::optional<int64_t>& number);

  // True while a row is there to read; false once the statement is done.
  bool Step();
  // Runs a statement that returns no rows.
  void Run();
  void Reset();

  std::string Text(int column) const;
  int64_t Number(int column) const;
  bool IsNull(int column) const;

 private:
  SqliteDb& db_;
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteDb {
 public:
  // Opens (creating when missing) the database file; Error when it cannot.
  // busy_ms: how long a statement waits for another writer's lock.
  SqliteDb(const std::filesystem::path& file, int busy_ms);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  void Exec(std::string_view sql);
  int64_t UserVersion();
  void SetUserVersion(int64_t version);
  [[noreturn]] void Fail(std::string_view what) const;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDb& db);
  ~SqliteTransaction();
  void Commit();

 private:
  SqliteDb& db_;
  bool done_ = false;
};

}  // namespace zelfw
