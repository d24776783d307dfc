#pragma once
// One run per unit at a time: an exclusive lock on "<serial>.lock" in the
// folder of the units' journals, taken before the unit or its journal is
// touched and held until the run ends. The wizard, the terminal program,
// every child of a run of several units and the desk's tools (nand restore,
// journal discard) take it, so that two programs never work on one unit.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/failure_kind.h"
#include "platform/io/file_lock.h"

namespace zelfw {

// The lock file of a unit; throws Error like JournalPathForSerial for a
// serial that is not letters and digits.
std::filesystem::path UnitLockPath(std::string_view serial);

class UnitLock {
 public:
  // Takes the unit's lock, or returns why not: the translated refusal text
  // (another update of the unit is running, in process *busy_pid), a
  // refusal naming the lock file or the state folder when either is not the
  // program's own (a link, another user's, a folder others may write to),
  // or, when the lock file cannot be made, a text naming it and the
  // system's message.
  // Returns nothing when the lock is held.
  std::optional<std::string> Take(std::string_view serial);
  // The same with the lock file of that unit's journal in another state
  // folder (one the unit's mark names).
  std::optional<std::string> TakeAt(const std::filesystem::path& file, std::string_view serial);
  // The pid of the holder after a refusal for a busy unit; 0 otherwise.
  pid_t busy_pid() const { return busy_pid_; }
  bool busy() const { return busy_; }
  // What kind of refusal the last Take gave: the unit locked by another
  // program, a lock file or folder that is not the program's own, or one
  // that could not be made.
  FailureKind refusal_kind() const { return refusal_kind_; }

 private:
  FileLock lock_;
  bool busy_ = false;
  pid_t busy_pid_ = 0;
  FailureKind refusal_kind_ = FailureKind::kUntold;
};

}  // namespace zelfw
