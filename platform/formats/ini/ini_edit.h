#pragma once
// In-place editing of INI text with the rules of the Windows private-profile
// functions. The text is held in the file's own code units (bytes for 8-bit
// files, UTF-16 units for UTF-16 files) so that every line the edit does not
// touch keeps its exact bytes; a codec turns names and values into UTF-8 for
// matching and new text into code units.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelfw::ini {

// 8-bit file: Windows-1252; a character it cannot hold is written as
// Windows' best fit for it, or '?'.
struct AnsiCodec {
  using Text = std::string;
  static std::string Decode(std::string_view units);
  static Text Encode(std::string_view utf8);
};

struct Utf16Codec {
  using Text = std::u16string;
  static std::string Decode(std::u16string_view units);
  static Text Encode(std::string_view utf8);
};

enum class LineKind { kBlank, kComment, kSection, kKey, kOther };

// A line ends at CR LF, at a lone CR or at a lone LF, as Windows reads it.
struct Line {
  size_t begin = 0;  // first unit
  size_t end = 0;    // end of the content, before its line end
  size_t next = 0;   // first unit of the next line; == end for a last line without line end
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

// How UTF-8 text reads back once the codec has stored it.
template <class Codec>
std::string StoredForm(std::string_view utf8);

// The edit as the file will hold it: section and key in their stored form
// with the blanks around them trimmed (Windows writes names trimmed and
// looks them up by what the file can hold), the value as given.
template <class Codec>
Edit StoredEdit(const Edit& edit);

// Where the text sits in its file: after a byte-order mark, the mark counts
// as the start of the first line, so text added to an empty body goes on a
// line of its own after it.
enum class Start { kFileStart, kAfterMark };

// Applies an edit already in stored form; returns false when the text is
// left as it was. Every line it adds ends in CR LF.
template <class Codec>
bool ApplyEdit(typename Codec::Text& text, const Edit& stored, Start start);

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
