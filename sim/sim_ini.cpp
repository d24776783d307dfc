/*
 * Reads and writes small line-based text files. ParseIniSections cuts the text into trimmed lines
 * grouped by header and keeps their line numbers, so that ThrowAtLine can point at the offending
 * line. SplitKeyValue and ParseUnsigned take a single line or value apart and return nullopt
 * instead of throwing. ReadSmallFile and WriteFileAtomically move whole files between disk and
 * memory.
 */
#include "sim/sim_ini.h"

#include <fstream>
#include <iterator>

#include "platform/base/error.h"

namespace zelfw::sim {

std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

void ThrowAtLine(const std::string& file_name, int line, std::string_view what) {
  throw Error(file_name + ":" + std::to_string(line) + ": " + std::string(what));
}

std::vector<IniSection> ParseIniSections(std::string_view text, const std::string& file_name) {
  // The one section made up front, with number 0, collects the lines before the first header, so
  // sections.back() is valid throughout.
  std::vector<IniSection> sections(1);
  int number = 0;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view raw = text.substr(0, eol);
    // Without a newline eol is npos and eol + 1 would wrap to 0, so the last line has to empty
    // text explicitly or the loop would not end.
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    ++number;
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) ThrowAtLine(file_name, number, "malformed section header");
      sections.push_back({number, std::string(Trim(line.substr(1, line.size() - 2))), {}});
      continue;
    }
    sections.back().lines.push_back({number, std::string(line)});
  }
  return sections;
}

std::optional<std::pair<std::string, std::string>> SplitKeyValue(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1))));
}

std::optional<uint64_t> ParseUnsigned(std::string_view s) {
  s = Trim(s);
  unsigned base = 10;
  // The size test leaves a bare "0x" in base 10, where the 'x' is refused as a digit.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    // Checked before multiplying, so value cannot wrap: after 1844674407370955161 in base 10, a
    // digit 5 gives UINT64_MAX and passes, a 6 is refused.
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, uint64_t max_size) {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path, ec);
  if (ec || size > max_size) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, Durability durability) {
  if (AtomicReplace(path, bytes, {.mode = 0644, .temp_suffix = ".tmp", .durability = durability}))
    throw Error("Couldn't write " + path.string());
}

}  // namespace zelfw::sim
