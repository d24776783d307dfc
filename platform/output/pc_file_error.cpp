/*
 * Builds the localized messages for a local file that could not be written or was refused;
 * OwnRefusalText falls back on the other two functions when neither refusal text fits.
 */
#include "platform/output/pc_file_error.h"

#include <cerrno>
#include <cstring>

#include "platform/lang/language.h"
#include "platform/output/output.h"

namespace zelfw {

std::string PcFileNotWrittenText(std::string_view file, std::string_view why) {
  return FormatText(LoadLanguageString(text_id::kPcFileNotWritten), std::string(file), std::string(why));
}

std::string PcWriteErrorMessage(int err) { return std::strerror(err != 0 ? err : ENOSPC); }

std::string OwnRefusalText(const OwnCheck& check) {
  const std::string path = check.path.string();
  switch (check.fault) {
    case OwnFault::kNotOwn: return FormatText(LoadLanguageString(text_id::kOwnFileRefused), path);
    case OwnFault::kOpenToOthers: return FormatText(LoadLanguageString(text_id::kOwnFileOpenToOthers), path);
    case OwnFault::kSystem:
    case OwnFault::kNone: break;
  }
  // kNone lands here as well, so the caller gets a text for any fault.
  return PcFileNotWrittenText(path, PcWriteErrorMessage(check.error));
}

}  // namespace zelfw
