#pragma once
// What the agreement reader does with each RTF control word it knows; words
// not in the table are ignored.
#include <string_view>

namespace zelfw::rtf {

enum class Act {
  kParagraph,
  kLine,
  kTab,
  kChar,  // a fixed character, e.g. \emdash
  kBold,
  kItalic,
  kUnderline,
  kUnderlineNone,
  kFontSize,
  kPlain,
  kParagraphDefaults,
  kAlignLeft,
  kAlignCenter,
  kAlignRight,
  kAlignJustify,
  kFont,
  kDefaultFont,
  kAnsiCodePage,
  kAnsi,
  kUnicodeSkip,
  kUnicode,
  kFontTable,
  kFontCharset,
  kFontCodePage,
  kHiddenDestination,
  kShownDestination,
};

struct WordRule {
  Act act;
  char32_t ch = 0;  // kChar
};

// nullptr for a word the reader does not know.
const WordRule* FindWord(std::string_view word);

}  // namespace zelfw::rtf
