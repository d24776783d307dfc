#pragma once
// The history of update attempts on this PC: one row per attempt in the
// SQLite database "history.sqlite3" of the state folder (WAL mode, 0600),
// appended when the attempt starts and completed when it ends. Rows are
// never deleted; a schema change is a migration that keeps every row. A
// service desk's server gets every row too (run/history/desk_history.h):
// a row the server does not have yet, in its current version, is in the
// outbox.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelfw {

class SqliteDb;

// One attempt. Outcomes: "running" (while it runs, and for ever when the
// program died: the next run with the unit makes it "interrupted"),
// "finished", "finished-undone", "applied-link-lost", "failed",
// "disconnected", "refused", "busy", "stopped", "interrupted".
struct AttemptRecord {
  std::string id;  // unique on every PC: the desk's key too
  std::string serial;
  std::string model;
  std::string started_utc;
  std::string ended_utc;
  std::string step_times;  // "0=TIME;1=TIME;..." when each step began
  std::string package_dir;
  std::string xml_sha256;
  std::string manifest_sha256;
  std::string signer;
  std::string outcome = "running";
  std::optional<int64_t> exit_status;
  std::string reason_kind;
  int64_t items_applied = 0;
  int64_t transactions_undone = 0;
  int64_t bytes_written = 0;
  int64_t bytes_read_back = 0;
  std::string log_path;
  std::string host;
  std::string user;
  std::string program_version;
  int64_t pid = 0;
  std::string recovered_by;  // the attempt that put this interrupted one right
  int64_t row_version = 1;   // grows with every change of the row
  bool operator==(const AttemptRecord&) const = default;
};

struct HistoryFilter {
  std::string serial;   // empty: every unit
  std::string since;    // UTC text, compared as text ("2027-01-03" works)
  std::string outcome;  // empty: any
  size_t limit = 0;     // 0: all
};

// The schema this program writes; a database of a later one is read, never
// written.
inline constexpr int64_t kHistorySchemaVersion = 1;

class HistoryStore {
 public:
  // Opens or makes the database (and migrates it). Error when it cannot be
  // opened or is damaged; DamagedHistory() tells which.
  explicit HistoryStore(const std::filesystem::path& file);
  ~HistoryStore();
  HistoryStore(HistoryStore&&) noexcept;

  // The state folder's history.
  static std::filesystem::path DefaultFile();

  // Adds the attempt and, when the caller holds the unit's lock (so that
  // none of them runs), marks the unit's rows still "running" as
  // "interrupted".
  void Begin(const AttemptRecord& attempt, bool unit_locked = true);
  // Replaces the row of attempt.id (its row_version grows).
  void Update(AttemptRecord attempt);
  // The interrupted rows of serial that have no recovering attempt yet get `by`.
  void MarkRecovered(const std::string& serial, const std::string& by);

  std::vector<AttemptRecord> Query(const HistoryFilter& filter);
  std::optional<AttemptRecord> Find(const std::string& id);
  // Rows whose current version the desk does not have, oldest first.
  std::vector<AttemptRecord> Outbox();
  void MarkSent(const std::string& id, int64_t row_version);
  bool read_only() const { return read_only_; }

 private:
  std::unique_ptr<SqliteDb> db_;
  bool read_only_ = false;
};

// The newest attempt of the unit with this serial in the state folder's
// history that has ended; nothing when there is none or the history cannot
// be read (this never writes or makes the history).
std::optional<AttemptRecord> LastEndedAttempt(const std::string& serial);

// A new attempt id: host, time and random bits, never the same twice.
std::string NewAttemptId();

}  // namespace zelfw
