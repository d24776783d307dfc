#pragma once
// The time remaining as the front ends show it, in the user's language:
// whole minutes, rounded up, and "less than a minute" for the last one;
// the speed in KB/s.
#include <string>

#include "platform/output/time_remaining.h"

namespace zelfw {

std::string TimeRemainingText(const TimeRemaining& remaining);

}  // namespace zelfw
