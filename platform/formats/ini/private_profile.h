#pragma once
// Private-profile (INI) files on the PC, edited with the rules of the
// Windows function WritePrivateProfileStringW, because the unit's own
// software reads its settings files as Windows writes them:
// - a file that starts with the UTF-16 LE byte-order mark is UTF-16 LE;
//   every other file is 8-bit Windows-1252, a UTF-8 or UTF-16 BE mark
//   included (the mark is then part of the first line's text); characters
//   1252 cannot hold are written as Windows' best fit for them (U+03A9 'O',
//   U+0142 'l'), or '?';
// - a line ends at CR LF, at a lone CR or at a lone LF;
// - section and key names match without regard to case, blanks around them
//   ignored; of duplicate sections the first one counts; names are written
//   trimmed, the value as given;
// - a changed value is edited in place (a last line without a line end gets
//   CR LF), a new key goes at the end of its section (before its trailing
//   blank lines), a new section at the end of the file; every line added
//   ends in CR LF; a file holding just the UTF-16 mark gets a line end after
//   it first; a missing file is created (8-bit);
// - deleting a key or a section removes just those lines;
// - every other byte stays as it was.
// Ours on purpose, not Windows': text that would not read back as written
// is refused instead of written (see WritePrivateProfileStringW).
// Text passed in and out is UTF-8.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelfw {

enum class ProfileEdit { kChanged, kUnchanged, kRefused };

// The write of WritePrivateProfileStringW on the bytes of a file held in
// memory (empty for a missing file); kRefused leaves them as they were, with
// the reason in `error` when given.
ProfileEdit EditPrivateProfileBytes(std::string& bytes, const std::string& section,
                                    const std::optional<std::string>& key,
                                    const std::optional<std::string>& value,
                                    std::string* error = nullptr);

// Writes `value` under `key` in `section` of `file`; with no value deletes
// the key; with no key deletes the whole section. Returns true on success
// (also when there was nothing to delete). Returns false, with a short
// English text in `error` when given, when the file cannot be read or
// written, or when the text cannot be stored as the file will hold it: a
// line break or NUL anywhere, ']' in the section, '=' in the key, or a key
// that would read as a comment or a section header (Windows would write
// these, and the file would then read back other sections or keys than
// were written; refusing them is ours on purpose). The file is replaced
// through a temporary file beside it, so a failure never leaves it half
// written.
bool WritePrivateProfileStringW(const std::string& section, const std::optional<std::string>& key,
                                const std::optional<std::string>& value,
                                const std::filesystem::path& file, std::string* error = nullptr);

// Why WritePrivateProfileStringW would refuse these names and value in an
// 8-bit file, or nullptr when it would write them; a package check asks
// here so that it refuses what the update refuses.
const char* PrivateProfileTextProblem(const std::string& section,
                                      const std::optional<std::string>& key,
                                      const std::optional<std::string>& value);

// The value of `key` in the first `section` of the file's bytes, blanks
// around it removed; nullopt when the section or the key is missing.
std::optional<std::string> PrivateProfileValueIn(std::string_view bytes, const std::string& section,
                                                 const std::string& key);

// The same, read from `file`; nullopt also when the file is missing.
std::optional<std::string> GetPrivateProfileValue(const std::string& section,
                                                  const std::string& key,
                                                  const std::filesystem::path& file);

// The keys and values of the first `section` of `file`, in file order;
// nullopt when the file or the section is missing.
std::optional<std::vector<std::pair<std::string, std::string>>> GetPrivateProfileSection(
    const std::string& section, const std::filesystem::path& file);

}  // namespace zelfw
