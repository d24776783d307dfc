#include "platform/output/time_remaining_text.h"

#include "platform/output/output.h"

namespace zelfw {

std::string TimeRemainingText(const TimeRemaining& remaining) {
  const auto kb_per_s = static_cast<uint32_t>(remaining.bytes_per_s / 1024);
  // a minute or less is not worth counting down: the estimate is no finer
  if (remaining.seconds <= 60) return FormatText(LoadLanguageString(text_id::kTimeLeftUnderMinute), kb_per_s);
  const auto minutes = static_cast<uint32_t>((remaining.seconds + 59) / 60);
  return FormatText(LoadLanguageString(text_id::kTimeLeftMinutes), minutes, kb_per_s);
}

}  // namespace zelfw
