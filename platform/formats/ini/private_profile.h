#pragma once
// Private-profile (INI) files on the PC, edited with the rules of the
// Windows function WritePrivateProfileStringW:
// - section and key names match without regard to case, blanks around them
//   ignored; of duplicate sections the first one counts;
// - a changed value is edited in place, a new key goes at the end of its
//   section (before its trailing blank lines), a new section at the end of
//   the file, a missing file is created;
// - deleting a key or a section removes just those lines;
// - every other byte stays as it was: comments, blank lines, line ends
//   (CR LF or LF, new lines take the file's own), and the encoding (UTF-16 LE
//   or UTF-8 when the file starts with that byte-order mark, else 8-bit
//   Windows-1252, where characters it cannot hold become '?').
// Text passed in and out is UTF-8.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelfw {

// Writes `value` under `key` in `section` of `file`; with no value deletes
// the key; with no key deletes the whole section. Returns true on success
// (also when there was nothing to delete). Returns false, with a short
// English text in `error` when given, when the file cannot be read or
// written, or when the text cannot be stored as given: a line break or NUL
// anywhere, ']' in the section, '=' in the key, or a key that would read as
// a comment or a section header. The file is replaced through a temporary
// file beside it, so a failure never leaves it half written.
bool WritePrivateProfileStringW(const std::string& section, const std::optional<std::string>& key,
                                const std::optional<std::string>& value,
                                const std::filesystem::path& file, std::string* error = nullptr);

// The value of `key` in the first `section` of `file`, blanks around it
// removed; nullopt when the file, the section or the key is missing.
std::optional<std::string> GetPrivateProfileValue(const std::string& section,
                                                  const std::string& key,
                                                  const std::filesystem::path& file);

// The keys and values of the first `section` of `file`, in file order;
// nullopt when the file or the section is missing.
std::optional<std::vector<std::pair<std::string, std::string>>> GetPrivateProfileSection(
    const std::string& section, const std::filesystem::path& file);

}  // namespace zelfw
