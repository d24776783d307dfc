#pragma once
// In-place editing of INI text with the rules of the Windows private-profile
// functions. The text is held in the file's own code units (bytes for 8-bit
// and UTF-8 files, UTF-16 units for UTF-16 files) so that every line the
// edit does not touch keeps its exact bytes; a codec turns names and values
// into UTF-8 for matching and new text into code units.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelfw::ini {

// 8-bit file: Windows-1252.
struct AnsiCodec {
  using Text = std::string;
  static std::string Decode(std::string_view units);
  static Text Encode(std::string_view utf8);
};

struct Utf8Codec {
  using Text = std::string;
  static std::string Decode(std::string_view units) { return std::string(units); }
  static Text Encode(std::string_view utf8) { return std::string(utf8); }
};

struct Utf16Codec {
  using Text = std::u16string;
  static std::string Decode(std::u16string_view units);
  static Text Encode(std::string_view utf8);
};

enum class LineKind { kBlank, kComment, kSection, kKey, kOther };

struct Line {
  size_t begin = 0;  // first unit
  size_t end = 0;    // end of the content, before CR LF or LF
  size_t next = 0;   // first unit of the next line
  LineKind kind = LineKind::kOther;
  size_t name_begin = 0;  // section or key name, blanks trimmed
  size_t name_end = 0;
  size_t value_begin = 0;  // key: after '=' and the blanks that follow it
};

template <class Text>
std::vector<Line> SplitLines(const Text& text);

// One call of the private-profile write: key null deletes the section, value
// null deletes the key. Names and value are UTF-8.
struct Edit {
  std::string section;
  std::optional<std::string> key;
  std::optional<std::string> value;
};

// Applies the edit; returns false when the text is left as it was.
template <class Codec>
bool ApplyEdit(typename Codec::Text& text, const Edit& edit);

// The value of a key in the first section of that name, blanks trimmed.
template <class Codec>
std::optional<std::string> LookupValue(const typename Codec::Text& text, std::string_view section,
                                       std::string_view key);

// The keys and values of the first section of that name, in file order;
// nullopt when there is no such section.
template <class Codec>
std::optional<std::vector<std::pair<std::string, std::string>>> LookupSection(
    const typename Codec::Text& text, std::string_view section);

}  // namespace zelfw::ini
