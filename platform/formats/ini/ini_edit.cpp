/*
 * Edits and reads INI text by offsets into the file's own code units. SplitLines cuts the text
 * into Line records that Classify fills in, then FindSection, SectionEnd and FindKey narrow the
 * search to one section's lines, and only the matched span is replaced, inserted or erased. The
 * records hold positions, not text, so a change to the text makes them stale; each edit or lookup
 * therefore splits the text afresh. ApplyEdit expects an edit that went through StoredEdit, while
 * the lookups convert their names themselves.
 */
#include "platform/formats/ini/ini_edit.h"

#include <algorithm>

#include "platform/formats/ini/ini_case.h"
#include "platform/text/code_pages.h"
#include "platform/text/text.h"

namespace zelfw::ini {
namespace {

template <class Unit>
bool IsBlank(Unit u) {
  return u == Unit(' ') || u == Unit('\t');
}

template <class Unit>
bool IsLineEnd(Unit u) {
  return u == Unit('\r') || u == Unit('\n');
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
Text CrLf() {
  using Unit = typename Text::value_type;
  return Text{Unit('\r'), Unit('\n')};
}

// Works out the kind and the name and value offsets from begin and end, which SplitLines must set
// first. For " a = b" it gives name_begin 1, name_end 2 and value_begin 5.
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
    // The first '=' splits the line, so "a=b=c" has the value "b=c", and "=x" is a key with an
    // empty name.
    size_t eq = first;
    while (eq < line.end && t[eq] != Unit('=')) ++eq;
    if (eq == line.end) return;  // kOther: kept, never matched
    line.kind = LineKind::kKey;
    line.name_begin = first;
    line.name_end = TrimEnd(t, first, eq);
    line.value_begin = SkipBlanks(t, eq + 1, line.end);
  }
}

std::string Trimmed(std::string_view name) {
  size_t b = name.find_first_not_of(" \t");
  // A name of blanks alone must return here, since substr would throw on npos.
  if (b == std::string_view::npos) return {};
  size_t e = name.find_last_not_of(" \t");
  return std::string(name.substr(b, e - b + 1));
}

template <class Codec>
std::string NameOf(const typename Codec::Text& t, const Line& line) {
  return Codec::Decode({t.data() + line.name_begin, line.name_end - line.name_begin});
}

// The code point at unit `i` of the file's text, stepping past it; decoded
// as the codec's Decode does, without building a string for each line.
char32_t NextCodePoint(const std::string& t, size_t& i, size_t) {
  // The cast keeps bytes from 0x80 up from turning negative where char is signed. Each byte is one
  // code point, so the end is not needed; the parameter lets NameIs call both overloads alike.
  return CodePageToUnicode(kDefaultCodePage, static_cast<uint8_t>(t[i++]));
}

char32_t NextCodePoint(const std::u16string& t, size_t& i, size_t end) {
  char32_t u = t[i++];
  bool high = u >= 0xD800 && u <= 0xDBFF;
  // Checking i against end keeps the look-ahead inside the name. The pair 0xD83D 0xDE00 gives
  // 0x10000 + 0xF400 + 0x200 = 0x1F600.
  if (high && i < end && t[i] >= 0xDC00 && t[i] <= 0xDFFF) {
    char32_t low = t[i++];
    return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
  }
  // Half a pair on its own becomes the replacement character and uses up one unit.
  return high || (u >= 0xDC00 && u <= 0xDFFF) ? 0xFFFD : u;
}

std::u32string Folded(std::string_view utf8) {
  std::u32string folded = Utf8ToCodePoints(utf8);
  for (char32_t& cp : folded) cp = FoldCase(cp);
  return folded;
}

// Whether the line's name is `folded` without regard to case.
template <class Text>
bool NameIs(const Text& t, const Line& line, const std::u32string& folded) {
  size_t i = line.name_begin;
  for (char32_t want : folded)
    if (i == line.name_end || FoldCase(NextCodePoint(t, i, line.name_end)) != want) return false;
  // Units left over mean the line's name is longer: "ab" must not match "abc".
  return i == line.name_end;
}

// Index of the first header of `section` (folded stored form), or lines.size().
template <class Text>
size_t FindSection(const Text& t, const std::vector<Line>& lines, const std::u32string& section) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind == LineKind::kSection && NameIs(t, lines[i], section)) return i;
  return lines.size();
}

// Index just past the section's last line. It is at least header + 1, so end - 1 is a real line
// even when nothing follows the header.
size_t SectionEnd(const std::vector<Line>& lines, size_t header) {
  size_t i = header + 1;
  while (i < lines.size() && lines[i].kind != LineKind::kSection) ++i;
  return i;
}

template <class Text>
size_t FindKey(const Text& t, const std::vector<Line>& lines, size_t header, size_t end,
               const std::u32string& key) {
  for (size_t i = header + 1; i < end; ++i)
    if (lines[i].kind == LineKind::kKey && NameIs(t, lines[i], key)) return i;
  return end;
}

// What must go before text inserted at `pos` so that it starts a line: CR LF
// when the line before it has no line end. A byte-order mark before an empty
// body is such a line.
template <class Text>
Text BreakBefore(const Text& t, size_t pos, Start start) {
  if (pos == 0) return start == Start::kAfterMark ? CrLf<Text>() : Text();
  return IsLineEnd(t[pos - 1]) ? Text() : CrLf<Text>();
}

template <class Codec>
typename Codec::Text KeyLine(const Edit& edit) {
  using Text = typename Codec::Text;
  // Key and value must both be set; ApplyEdit checks this before it calls WriteValue.
  return Codec::Encode(*edit.key + "=" + *edit.value) + CrLf<Text>();
}

template <class Codec>
bool WriteValue(typename Codec::Text& t, const std::vector<Line>& lines, const Edit& edit,
                Start start) {
  using Text = typename Codec::Text;
  size_t header = FindSection(t, lines, Folded(edit.section));
  if (header == lines.size()) {
    Text added = BreakBefore(t, t.size(), start);
    added += Codec::Encode("[" + edit.section + "]") + CrLf<Text>() + KeyLine<Codec>(edit);
    t += added;
    return true;
  }
  size_t end = SectionEnd(lines, header);
  size_t k = FindKey(t, lines, header, end, Folded(*edit.key));
  if (k != end) {
    // Blanks around a value do not count when it is read, so a value equal
    // but for them is no change; blanks after the old value stay in place.
    const Line& line = lines[k];
    // For the line "a= 1 " the old value is unit 3 alone: writing "1" changes nothing, and writing
    // "22" gives "a= 22 ".
    size_t old_end = TrimEnd(t, line.value_begin, line.end);
    Text value = Codec::Encode(*edit.value);
    size_t first = SkipBlanks(value, 0, value.size());
    size_t last = TrimEnd(value, first, value.size());
    if (t.compare(line.value_begin, old_end - line.value_begin, value, first, last - first) == 0)
      return false;
    // The new value goes in with its own blanks, though the comparison left them out. The old
    // offsets still tell, below, whether this was a last line without a line end.
    t.replace(line.value_begin, old_end - line.value_begin, value);
    // the rewritten line is a whole line, with its line end, even at the
    // end of a file that had none
    if (line.next == line.end) t += CrLf<Text>();
    return true;
  }
  // after the section's last line that is not blank
  size_t last = end - 1;
  while (last > header && lines[last].kind == LineKind::kBlank) --last;
  // Blank lines that part this section from the next stay below the new key: with the lines "[a]",
  // "x=1", "" and "[b]", it goes in right after "x=1".
  Text added = BreakBefore(t, lines[last].next, start);
  added += KeyLine<Codec>(edit);
  t.insert(lines[last].next, added);
  return true;
}

}  // namespace

// The lines cover the text without gaps, each starting where the one before it ends, line end
// included. Empty text gives no lines, and a line end at the very end starts no further line.
template <class Text>
std::vector<Line> SplitLines(const Text& t) {
  using Unit = typename Text::value_type;
  const Unit breaks[] = {Unit('\r'), Unit('\n')};
  std::vector<Line> lines;
  // one allocation: a line per CR and per LF is never too few
  lines.reserve(1 + static_cast<size_t>(std::count_if(
                        t.begin(), t.end(), [](Unit u) { return IsLineEnd(u); })));
  size_t pos = 0;
  while (pos < t.size()) {
    Line line;
    line.begin = pos;
    size_t brk = t.find_first_of(breaks, pos, 2);
    if (brk == Text::npos) {
      line.end = line.next = t.size();
    } else {
      line.end = brk;
      // CR LF counts as one line end, so "a" CR LF gives end 1 and next 3; taken as two it would
      // add a blank line.
      bool crlf = t[brk] == Unit('\r') && brk + 1 < t.size() && t[brk + 1] == Unit('\n');
      line.next = brk + (crlf ? 2 : 1);
    }
    Classify(t, line);
    lines.push_back(line);
    pos = line.next;
  }
  return lines;
}

// Encoding and decoding again turns a character the file cannot hold into its substitute there, so
// names are matched against what the file has.
template <class Codec>
std::string StoredForm(std::string_view utf8) {
  return Codec::Decode(Codec::Encode(utf8));
}

template <class Codec>
Edit StoredEdit(const Edit& edit) {
  Edit stored{Trimmed(StoredForm<Codec>(edit.section)), std::nullopt, edit.value};
  if (edit.key) stored.key = Trimmed(StoredForm<Codec>(*edit.key));
  return stored;
}

template <class Codec>
bool ApplyEdit(typename Codec::Text& t, const Edit& edit, Start start) {
  std::vector<Line> lines = SplitLines(t);
  if (edit.key && edit.value) return WriteValue<Codec>(t, lines, edit, start);
  size_t header = FindSection(t, lines, Folded(edit.section));
  if (header == lines.size()) return false;
  size_t end = SectionEnd(lines, header);
  // A missing key deletes the whole section, even when a value is given.
  if (!edit.key) {
    // The span runs up to the next header, so comments and blank lines in between go too.
    t.erase(lines[header].begin, lines[end - 1].next - lines[header].begin);
    return true;
  }
  size_t k = FindKey(t, lines, header, end, Folded(*edit.key));
  if (k == end) return false;
  t.erase(lines[k].begin, lines[k].next - lines[k].begin);
  return true;
}

// An empty value gives an empty string; nullopt means that the section or the key is absent. The
// names may come untrimmed, as they are brought to stored form here.
template <class Codec>
std::optional<std::string> LookupValue(const typename Codec::Text& t, std::string_view section,
                                       std::string_view key) {
  std::vector<Line> lines = SplitLines(t);
  size_t header = FindSection(t, lines, Folded(Trimmed(StoredForm<Codec>(section))));
  if (header == lines.size()) return std::nullopt;
  size_t end = SectionEnd(lines, header);
  size_t k = FindKey(t, lines, header, end, Folded(Trimmed(StoredForm<Codec>(key))));
  if (k == end) return std::nullopt;
  size_t value_end = TrimEnd(t, lines[k].value_begin, lines[k].end);
  return Codec::Decode({t.data() + lines[k].value_begin, value_end - lines[k].value_begin});
}

template <class Codec>
std::optional<std::vector<std::pair<std::string, std::string>>> LookupSection(
    const typename Codec::Text& t, std::string_view section) {
  std::vector<Line> lines = SplitLines(t);
  size_t header = FindSection(t, lines, Folded(Trimmed(StoredForm<Codec>(section))));
  if (header == lines.size()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> entries;
  for (size_t i = header + 1; i < SectionEnd(lines, header); ++i) {
    // Comments, blank lines and lines without '=' are left out. Repeated keys are all returned,
    // while LookupValue gives only the first.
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

// The templates are defined here and not in the header, so other files can link only to the forms
// listed. A new codec needs its own set.
template std::vector<Line> SplitLines(const std::string&);
template std::vector<Line> SplitLines(const std::u16string&);
template std::string StoredForm<AnsiCodec>(std::string_view);
template std::string StoredForm<Utf16Codec>(std::string_view);
template Edit StoredEdit<AnsiCodec>(const Edit&);
template Edit StoredEdit<Utf16Codec>(const Edit&);
template bool ApplyEdit<AnsiCodec>(std::string&, const Edit&, Start);
template bool ApplyEdit<Utf16Codec>(std::u16string&, const Edit&, Start);
using Entries = std::optional<std::vector<std::pair<std::string, std::string>>>;
template Entries LookupSection<AnsiCodec>(const std::string&, std::string_view);
template Entries LookupSection<Utf16Codec>(const std::u16string&, std::string_view);
template std::optional<std::string> LookupValue<AnsiCodec>(const std::string&, std::string_view,
                                                           std::string_view);
template std::optional<std::string> LookupValue<Utf16Codec>(const std::u16string&, std::string_view,
                                                            std::string_view);

}  // namespace zelfw::ini
