#pragma once
// Descriptors 0, 1 and 2 open before the program opens anything. A program
// started with one of them closed would hand that number to the next file it
// opens (the unit's lock, the journal, the log), and the terminal output
// meant for it would land in that file.

namespace zelfw {

// Opens /dev/null on each of descriptors 0-2 that is closed (read-only for
// 0, write-only for 1 and 2). The first call of main, before anything else
// opens a file; false when /dev/null could not be opened.
bool OpenStandardDescriptors();

}  // namespace zelfw
