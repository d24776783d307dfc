#pragma once
// The small text files of a simulated unit (unit.ini, registry.ini, state.ini):
// a line reader that keeps sections and line numbers, and an atomic writer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/file_io.h"

namespace zelfw::sim {

struct IniLine {
  int number = 0;    // 1-based line in the file
  std::string text;  // trimmed, never empty, never a comment
};

struct IniSection {
  int number = 0;  // line of the header; 0 for lines before the first header
  std::string name;
  std::vector<IniLine> lines;
};

// Splits text into sections. Blank lines and lines starting with ';' or '#'
// are skipped. Throws Error("<file_name>:<line>: ...") on a malformed header.
std::vector<IniSection> ParseIniSections(std::string_view text, const std::string& file_name);

// Splits "key = value" at the first '='; both parts trimmed. nullopt without '='.
std::optional<std::pair<std::string, std::string>> SplitKeyValue(std::string_view line);

std::string_view Trim(std::string_view s);

// Unsigned number, decimal or 0x-hexadecimal; nullopt when malformed or too large.
std::optional<uint64_t> ParseUnsigned(std::string_view s);

// The whole file, or nullopt when it cannot be read. Refuses files larger
// than max_size, which no unit's settings file ever is.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path,
                                         uint64_t max_size = 16u << 20);

// Writes bytes to path.tmp and renames it over path, so that a reader never
// sees half a file; by default the bytes are synced first, so that a crash
// leaves the old file or the new, never an empty one. Throws Error on failure.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         Durability durability = Durability::kFile);

// Throws Error("<file_name>:<line>: <what>").
[[noreturn]] void ThrowAtLine(const std::string& file_name, int line, std::string_view what);

}  // namespace zelfw::sim
