#pragma once
// Text 10601 for a file on this computer that could not be written: its
// path and the system's message, so that a full disk reads as one.
#include <string>
#include <string_view>

#include "platform/io/own_files.h"

namespace zelfw {

std::string PcFileNotWrittenText(std::string_view file, std::string_view why);

// The system's message for errno err. A write that stored nothing without
// an error (err 0) is a full disk.
std::string PcWriteErrorMessage(int err);

// Why a file or folder of the program's own was not used, naming it: text
// 10617 (a link, not a plain file or folder, another user's), 10618 (others
// may write to it) or, for the system's refusal, text 10601.
std::string OwnRefusalText(const OwnCheck& check);

}  // namespace zelfw
