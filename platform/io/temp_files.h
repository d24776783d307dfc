#pragma once
// Temporary names with the GetTempFileNameW contract: a prefix of at most
// three characters, four upper-case hexadecimal digits and ".tmp"; the file
// is created empty and exclusively, so two callers never share a name.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zelfw {

// The prefix used for every temporary file of the program.
inline constexpr std::string_view kTempPrefix = "FW";

// The name form alone, e.g. TempFileName("FW", 0x1A) == "FW001A.tmp". Used
// where existence is checked elsewhere (names on the unit).
std::string TempFileName(std::string_view prefix, uint16_t number);

// The PC's folder for temporary files: $TMPDIR when set and not empty,
// otherwise /tmp.
std::filesystem::path TempDirectory();

// Creates a new empty file `dir`/<prefix><XXXX>.tmp (O_EXCL, mode 0600) and
// returns its path. Numbers start at `start`, or at one taken from the tick
// counter when `start` is 0, and go on to the next number on a collision
// (0 is never used). On failure returns an empty path and sets `ec` (errno;
// EEXIST when every number is taken).
std::filesystem::path CreateTempFile(const std::filesystem::path& dir, std::string_view prefix,
                                     std::error_code& ec, uint16_t start = 0);

// CreateTempFile in TempDirectory() with the "FW" prefix.
std::filesystem::path CreatePcTempFile(std::error_code& ec);

}  // namespace zelfw
