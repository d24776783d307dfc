/*
 * Maps RTF control words to the actions the reader takes for them. Words are matched by exact
 * spelling, with upper and lower case distinct. A word without an entry gives a null pointer, on
 * which the reader does nothing, so the text after an unknown word still shows unless something
 * else hides its group.
 */
#include "platform/formats/rtf/rtf_words.h"

#include <unordered_map>

namespace zelfw::rtf {
namespace {

using Table = std::unordered_map<std::string_view, WordRule>;

// Several words share an action where the output has one form for them: the kinds of underline
// become one, and \cell gives a tab and \row a paragraph end, so a table row reads as one line.
// \fldinst is hidden while \fldrslt has no entry, so a field shows its result and not its
// instruction. emplace keeps an existing entry, so a word put in both lists would keep its action
// from the first. The keys are views of string literals, which live as long as the program.
Table BuildTable() {
  Table t = {
      {"par", {Act::kParagraph}},
      {"sect", {Act::kParagraph}},
      {"page", {Act::kParagraph}},
      {"row", {Act::kParagraph}},
      {"line", {Act::kLine}},
      {"tab", {Act::kTab}},
      {"cell", {Act::kTab}},
      {"emdash", {Act::kChar, 0x2014}},
      {"endash", {Act::kChar, 0x2013}},
      {"bullet", {Act::kChar, 0x2022}},
      {"lquote", {Act::kChar, 0x2018}},
      {"rquote", {Act::kChar, 0x2019}},
      {"ldblquote", {Act::kChar, 0x201C}},
      {"rdblquote", {Act::kChar, 0x201D}},
      {"emspace", {Act::kChar, 0x2003}},
      {"enspace", {Act::kChar, 0x2002}},
      {"qmspace", {Act::kChar, 0x2005}},
      {"b", {Act::kBold}},
      {"i", {Act::kItalic}},
      {"ul", {Act::kUnderline}},
      {"uld", {Act::kUnderline}},
      {"uldb", {Act::kUnderline}},
      {"uldash", {Act::kUnderline}},
      {"ulth", {Act::kUnderline}},
      {"ulw", {Act::kUnderline}},
      {"ulwave", {Act::kUnderline}},
      {"ulnone", {Act::kUnderlineNone}},
      {"fs", {Act::kFontSize}},
      {"plain", {Act::kPlain}},
      {"pard", {Act::kParagraphDefaults}},
      {"ql", {Act::kAlignLeft}},
      {"qc", {Act::kAlignCenter}},
      {"qr", {Act::kAlignRight}},
      {"qj", {Act::kAlignJustify}},
      {"f", {Act::kFont}},
      {"deff", {Act::kDefaultFont}},
      {"ansicpg", {Act::kAnsiCodePage}},
      {"ansi", {Act::kAnsi}},
      {"uc", {Act::kUnicodeSkip}},
      {"u", {Act::kUnicode}},
      {"fonttbl", {Act::kFontTable}},
      {"fcharset", {Act::kFontCharset}},
      {"cpg", {Act::kFontCodePage}},
      // the Unicode half of an \upr pair is shown, its 8-bit half is not
      {"ud", {Act::kShownDestination}},
  };
  // destinations whose text is not part of the agreement
  for (std::string_view d : {"colortbl",     "stylesheet",
                             "info",         "pict",
                             "object",       "header",
                             "headerl",      "headerr",
                             "headerf",      "footer",
                             "footerl",      "footerr",
                             "footerf",      "footnote",
                             "annotation",   "fldinst",
                             "themedata",    "colorschememapping",
                             "latentstyles", "datastore",
                             "listtable",    "listoverridetable",
                             "rsidtbl",      "generator",
                             "xmlnstbl",     "mmathPr",
                             "pgdsctbl",     "filetbl",
                             "revtbl",       "pn",
                             "private",      "txe",
                             "xe",           "tc",
                             "bkmkstart",    "bkmkend",
                             "nonshppict",   "shp",
                             "atnauthor",    "atnid",
                             "comment",      "keywords",
                             "author",       "operator",
                             "title",        "subject",
                             "doccomm",      "upr",
                             "template",     "userprops",
                             "fldtype",      "formfield",
                             "datafield"})
    t.emplace(d, WordRule{Act::kHiddenDestination});
  return t;
}

}  // namespace

const WordRule* FindWord(std::string_view word) {
  // Built on the first call, and only once even if several threads arrive together. The table is
  // const, so the pointers handed out stay valid until the program ends.
  static const Table table = BuildTable();
  auto it = table.find(word);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace zelfw::rtf
