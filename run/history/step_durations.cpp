/*
 * Finds two steps' entries in the record and subtracts their UTC start times. A missing step, a
 * stamp that does not parse and an end before the start all come out as nothing.
 */
#include "run/history/step_durations.h"

#include <cstdio>
#include <ctime>
#include <string_view>

namespace zelfw {
namespace {

// The time step n began, in seconds since 1970; nothing when not recorded.
std::optional<int64_t> StepStart(std::string_view times, int n) {
  // The "=" is part of the key, so step 1 does not match an entry that starts with "11=".
  const std::string key = std::to_string(n) + "=";
  for (size_t at = 0; at < times.size();) {
    size_t end = times.find(';', at);
    if (end == std::string_view::npos) end = times.size();
    const std::string_view entry = times.substr(at, end - at);
    at = end + 1;
    if (entry.substr(0, key.size()) != key) continue;
    const std::string stamp(entry.substr(key.size()));
    std::tm utc{};
    char zone = 0;
    int consumed = 0;
    // %n is not among the 7 conversions counted; it gives the length read, so text after the "Z"
    // makes the stamp unreadable.
    if (std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                    &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &zone, &consumed) != 7 ||
        zone != 'Z' || static_cast<size_t>(consumed) != stamp.size())
      return std::nullopt;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return static_cast<int64_t>(::timegm(&utc));
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> StepSeconds(const std::string& step_times, int from, int to) {
  const std::optional<int64_t> start = StepStart(step_times, from);
  const std::optional<int64_t> end = StepStart(step_times, to);
  // Equal times give 0; 10:00:00 to 10:07:30 on one day gives 450.
  if (!start || !end || *end < *start) return std::nullopt;
  return static_cast<uint64_t>(*end - *start);
}

}  // namespace zelfw
