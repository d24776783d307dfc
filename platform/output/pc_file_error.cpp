/*
 * Builds the parts of a write-failure text: the system's wording for an error number, and a
 * language-table sentence taking path and reason as arguments.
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

}  // namespace zelfw
