#pragma once
// How long the steps of an attempt took, from its "0=TIME;1=TIME;..." record
// of when each step began (UTC, to the second).
#include <cstdint>
#include <optional>
#include <string>

namespace zelfw {

// Seconds from the start of step `from` to the start of step `to`; nothing
// when either is missing, unreadable or the second comes first.
std::optional<uint64_t> StepSeconds(const std::string& step_times, int from, int to);

}  // namespace zelfw
