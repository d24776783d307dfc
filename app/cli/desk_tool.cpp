/*
 * Small helpers for the desk commands: they print the reason for a failure themselves, so a caller
 * that gets no serial, or gets a status back from the lock, just has to return.
 */
#include "app/cli/desk_tool.h"

#include <cstdio>

#include "app/cli/commands.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"

namespace zelfw::cli {

void Say(const std::string& text) { std::printf("%s\n", text.c_str()); }
void SayError(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

std::optional<std::string> SerialOf(const UnitChoice& unit) {
  std::optional<std::string> serial = UnitSerial(unit);
  if (!serial) SayError(LoadLanguageString(text_id::kUnitNotConnected));
  return serial;
}

std::optional<int> TakeUnitLock(UnitLock& lock, const std::string& serial) {
  const std::optional<std::string> refused = lock.Take(serial);
  if (!refused) return std::nullopt;
  SayError(*refused);
  return lock.busy() ? kExitUnitBusy : kExitFailed;
}

std::string Crc64Text(uint64_t crc) {
  // Sixteen digits and the closing zero; 0x1f becomes 000000000000001f.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(crc));
  return text;
}

}  // namespace zelfw::cli
