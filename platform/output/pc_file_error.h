#pragma once
// Text 10601 for a file on this computer that could not be written: its
// path and the system's message, so that a full disk reads as one.
#include <string>
#include <string_view>

namespace zelfw {

std::string PcFileNotWrittenText(std::string_view file, std::string_view why);

// The system's message for errno err. A write that stored nothing without
// an error (err 0) is a full disk.
std::string PcWriteErrorMessage(int err);

}  // namespace zelfw
