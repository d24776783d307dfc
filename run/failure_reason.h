#pragma once
// Why a run did not apply the whole package, in plain words: one table from
// what failed (the engine's failure text, the remote function and its
// Win32 error code, the outcome: disconnected, no room, undone, ...) to a
// reason and what to do next, in the user's language. Every front end shows
// the same reason: the wizard's progress page, the terminal's end text, the
// table of several units and the JSON result. The log keeps the engine's
// own text.
#include <optional>
#include <string>

#include "run/update_host.h"

namespace zelfw {

struct FailureReason {
  // A stable name of the row that matched ("image-damaged"), for scripts.
  std::string kind;
  // The plain reason and what to do next, in the user's language.
  std::string text;
  // The engine's own text with its error codes as the log gives them, and
  // "0x" before those that are hexadecimal; empty when there is none.
  std::string detail;
};

// The reason for an outcome; nullopt for a complete run.
std::optional<FailureReason> ExplainOutcome(const UpdateOutcome& outcome);

// The engine's failure text with "0x" before each hexadecimal error code
// that it prints without one ("Error=17" -> "Error=0x17").
std::string WithHexPrefixes(const std::string& engine_text);

}  // namespace zelfw
