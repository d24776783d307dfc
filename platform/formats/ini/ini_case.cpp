/*
 * Folds single code points to lower case by arithmetic on fixed ranges, without a locale, and
 * compares UTF-8 names by their folded code points. Whatever lies outside those ranges folds to
 * itself.
 */
#include "platform/formats/ini/ini_case.h"

#include "platform/text/text.h"

namespace zelfw::ini {
namespace {

bool InRange(char32_t cp, char32_t low, char32_t high) { return cp >= low && cp <= high; }

// Latin Extended-A pairs upper and lower case as neighbours; in these ranges
// the upper-case letter has the odd code point.
bool OddIsUpper(char32_t cp) { return InRange(cp, 0x139, 0x148) || InRange(cp, 0x179, 0x17E); }

}  // namespace

char32_t FoldCase(char32_t cp) {
  if (InRange(cp, 'A', 'Z')) return cp + 0x20;
  if (cp < 0xC0) return cp;
  // 0xD7 is the multiplication sign; adding 0x20 would make it equal to the division sign, 0xF7.
  if (InRange(cp, 0xC0, 0xDE) && cp != 0xD7) return cp + 0x20;
  if (cp == 0x178) return 0xFF;
  if (InRange(cp, 0x100, 0x17E) && cp != 0x130 && cp != 0x131 && cp != 0x138 && cp != 0x149) {
    bool odd = (cp & 1) != 0;
    // 0x139 becomes 0x13A here, while 0x100 becomes 0x101 on the line below.
    if (OddIsUpper(cp)) return odd ? cp + 1 : cp;
    return odd ? cp : cp + 1;
  }
  if (InRange(cp, 0x391, 0x3AB) && cp != 0x3A2) return cp + 0x20;
  if (InRange(cp, 0x410, 0x42F)) return cp + 0x20;
  if (InRange(cp, 0x400, 0x40F)) return cp + 0x50;
  return cp;
}

bool NamesEqual(std::string_view a, std::string_view b) {
  std::u32string x = Utf8ToCodePoints(a);
  std::u32string y = Utf8ToCodePoints(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (FoldCase(x[i]) != FoldCase(y[i])) return false;
  return true;
}

}  // namespace zelfw::ini
