#include "platform/formats/ini/ini_edit.h"

#include "platform/formats/ini/ini_case.h"
#include "platform/text/code_pages.h"
#include "platform/text/text.h"

namespace zelfw::ini {
namespace {

template <class Unit>
bool IsBlank(Unit u) {
  return u == Unit(' ') || u == Unit('\t');
}

template <class Text>
size_t SkipBlanks(const Text& t, size_t i, size_t end) {
  while (i < end && IsBlank(t[i])) ++i;
  return i;
}

template <class Text>
size_t TrimEnd(const Text& t, size_t begin, size_t end) {
  while (end > begin && IsBlank(t[end - 1])) --end;
  return end;
}

template <class Text>
void Classify(const Text& t, Line& line) {
  using Unit = typename Text::value_type;
  size_t first = SkipBlanks(t, line.begin, line.end);
  if (first == line.end) {
    line.kind = LineKind::kBlank;
  } else if (t[first] == Unit(';')) {
    line.kind = LineKind::kComment;
  } else if (t[first] == Unit('[')) {
    // a header without its ']' names the rest of the line
    size_t close = first + 1;
    while (close < line.end && t[close] != Unit(']')) ++close;
    line.kind = LineKind::kSection;
    line.name_begin = SkipBlanks(t, first + 1, close);
    line.name_end = TrimEnd(t, line.name_begin, close);
  } else {
    size_t eq = first;
    while (eq < line.end && t[eq] != Unit('=')) ++eq;
    if (eq == line.end) return;  // kOther: kept, never matched
    line.kind = LineKind::kKey;
    line.name_begin = first;
    line.name_end = TrimEnd(t, first, eq);
    line.value_begin = SkipBlanks(t, eq + 1, line.end);
  }
}

std::string_view Trimmed(std::string_view name) {
  size_t b = name.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = name.find_last_not_of(" \t");
  return name.substr(b, e - b + 1);
}

template <class Codec>
std::string NameOf(const typename Codec::Text& t, const Line& line) {
  return Codec::Decode({t.data() + line.name_begin, line.name_end - line.name_begin});
}

// Index of the first header of `section`, or lines.size().
template <class Codec>
size_t FindSection(const typename Codec::Text& t, const std::vector<Line>& lines,
                   std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind == LineKind::kSection &&
        NamesEqual(NameOf<Codec>(t, lines[i]), Trimmed(section)))
      return i;
  return lines.size();
}

size_t SectionEnd(const std::vector<Line>& lines, size_t header) {
  size_t i = header + 1;
  while (i < lines.size() && lines[i].kind != LineKind::kSection) ++i;
  return i;
}

template <class Codec>
size_t FindKey(const typename Codec::Text& t, const std::vector<Line>& lines, size_t header,
               size_t end, std::string_view key) {
  for (size_t i = header + 1; i < end; ++i)
    if (lines[i].kind == LineKind::kKey && NamesEqual(NameOf<Codec>(t, lines[i]), Trimmed(key)))
      return i;
  return end;
}

// The file's own line end: that of its first line; CR LF when it has none.
template <class Text>
Text LineEnd(const Text& t) {
  using Unit = typename Text::value_type;
  size_t lf = t.find(Unit('\n'));
  if (lf != Text::npos && (lf == 0 || t[lf - 1] != Unit('\r'))) return Text(1, Unit('\n'));
  return Text{Unit('\r'), Unit('\n')};
}

// What must go before text inserted at `pos` so that it starts a line: a
// line end when the line before it has none, or just LF after a lone CR,
// which the reader already takes as the start of a line end.
template <class Text>
Text BreakBeforeAppend(const Text& t, size_t pos, const Text& eol) {
  using Unit = typename Text::value_type;
  if (pos == 0 || t[pos - 1] == Unit('\n')) return Text();
  if (t[pos - 1] == Unit('\r')) return Text(1, Unit('\n'));
  return eol;
}

template <class Codec>
typename Codec::Text KeyLine(const Edit& edit, const typename Codec::Text& eol) {
  return Codec::Encode(*edit.key + "=" + *edit.value) + eol;
}

template <class Codec>
bool WriteValue(typename Codec::Text& t, const std::vector<Line>& lines, const Edit& edit) {
  using Text = typename Codec::Text;
  const Text eol = LineEnd(t);
  size_t header = FindSection<Codec>(t, lines, edit.section);
  if (header == lines.size()) {
    Text added = BreakBeforeAppend(t, t.size(), eol);
    added += Codec::Encode("[" + edit.section + "]") + eol + KeyLine<Codec>(edit, eol);
    t += added;
    return true;
  }
  size_t end = SectionEnd(lines, header);
  size_t k = FindKey<Codec>(t, lines, header, end, *edit.key);
  if (k != end) {
    // Blanks around a value do not count when it is read, so a value equal
    // but for them is no change; blanks after the old value stay in place.
    const Line& line = lines[k];
    size_t old_end = TrimEnd(t, line.value_begin, line.end);
    Text value = Codec::Encode(*edit.value);
    size_t first = SkipBlanks(value, 0, value.size());
    size_t last = TrimEnd(value, first, value.size());
    if (t.compare(line.value_begin, old_end - line.value_begin, value, first, last - first) == 0)
      return false;
    t.replace(line.value_begin, old_end - line.value_begin, value);
    return true;
  }
  // after the section's last line that is not blank
  size_t last = end - 1;
  while (last > header && lines[last].kind == LineKind::kBlank) --last;
  Text added = BreakBeforeAppend(t, lines[last].next, eol);
  added += KeyLine<Codec>(edit, eol);
  t.insert(lines[last].next, added);
  return true;
}

}  // namespace

template <class Text>
std::vector<Line> SplitLines(const Text& t) {
  using Unit = typename Text::value_type;
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < t.size()) {
    Line line;
    line.begin = pos;
    size_t lf = t.find(Unit('\n'), pos);
    if (lf == Text::npos) {
      // a CR at the very end reads as the start of a line end, so the line
      // means the same once the LF is added after it
      line.next = t.size();
      line.end = t.back() == Unit('\r') ? t.size() - 1 : t.size();
    } else {
      line.next = lf + 1;
      line.end = (lf > pos && t[lf - 1] == Unit('\r')) ? lf - 1 : lf;
    }
    Classify(t, line);
    lines.push_back(line);
    pos = line.next;
  }
  return lines;
}

template <class Codec>
bool ApplyEdit(typename Codec::Text& t, const Edit& edit) {
  std::vector<Line> lines = SplitLines(t);
  if (edit.key && edit.value) return WriteValue<Codec>(t, lines, edit);
  size_t header = FindSection<Codec>(t, lines, edit.section);
  if (header == lines.size()) return false;
  size_t end = SectionEnd(lines, header);
  if (!edit.key) {
    t.erase(lines[header].begin, lines[end - 1].next - lines[header].begin);
    return true;
  }
  size_t k = FindKey<Codec>(t, lines, header, end, *edit.key);
  if (k == end) return false;
  t.erase(lines[k].begin, lines[k].next - lines[k].begin);
  return true;
}

template <class Codec>
std::optional<std::string> LookupValue(const typename Codec::Text& t, std::string_view section,
                                       std::string_view key) {
  std::vector<Line> lines = SplitLines(t);
  size_t header = FindSection<Codec>(t, lines, section);
  if (header == lines.size()) return std::nullopt;
  size_t end = SectionEnd(lines, header);
  size_t k = FindKey<Codec>(t, lines, header, end, key);
  if (k == end) return std::nullopt;
  size_t value_end = TrimEnd(t, lines[k].value_begin, lines[k].end);
  return Codec::Decode({t.data() + lines[k].value_begin, value_end - lines[k].value_begin});
}

template <class Codec>
std::optional<std::vector<std::pair<std::string, std::string>>> LookupSection(
    const typename Codec::Text& t, std::string_view section) {
  std::vector<Line> lines = SplitLines(t);
  size_t header = FindSection<Codec>(t, lines, section);
  if (header == lines.size()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> entries;
  for (size_t i = header + 1; i < SectionEnd(lines, header); ++i) {
    if (lines[i].kind != LineKind::kKey) continue;
    size_t value_end = TrimEnd(t, lines[i].value_begin, lines[i].end);
    entries.emplace_back(
        NameOf<Codec>(t, lines[i]),
        Codec::Decode({t.data() + lines[i].value_begin, value_end - lines[i].value_begin}));
  }
  return entries;
}

std::string AnsiCodec::Decode(std::string_view units) {
  return CodePageToUtf8(kDefaultCodePage, units);
}

std::string AnsiCodec::Encode(std::string_view utf8) {
  return Utf8ToCodePage(kDefaultCodePage, utf8);
}

std::string Utf16Codec::Decode(std::u16string_view units) { return Utf16ToUtf8(units); }

std::u16string Utf16Codec::Encode(std::string_view utf8) { return Utf8ToUtf16(utf8); }

template std::vector<Line> SplitLines(const std::string&);
template std::vector<Line> SplitLines(const std::u16string&);
template bool ApplyEdit<AnsiCodec>(std::string&, const Edit&);
template bool ApplyEdit<Utf8Codec>(std::string&, const Edit&);
template bool ApplyEdit<Utf16Codec>(std::u16string&, const Edit&);
using Entries = std::optional<std::vector<std::pair<std::string, std::string>>>;
template Entries LookupSection<AnsiCodec>(const std::string&, std::string_view);
template Entries LookupSection<Utf8Codec>(const std::string&, std::string_view);
template Entries LookupSection<Utf16Codec>(const std::u16string&, std::string_view);
template std::optional<std::string> LookupValue<AnsiCodec>(const std::string&, std::string_view,
                                                           std::string_view);
template std::optional<std::string> LookupValue<Utf8Codec>(const std::string&, std::string_view,
                                                           std::string_view);
template std::optional<std::string> LookupValue<Utf16Codec>(const std::u16string&, std::string_view,
                                                            std::string_view);

}  // namespace zelfw::ini
