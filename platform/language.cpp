// Placeholder until the PE string-table reader lands: no texts.
#include "platform/language.h"

namespace zelfw {
const char* LanguageLoadMessage(LanguageLoadResult r) {
  switch (r) {
    case LanguageLoadResult::kUserLibraryMissing: return "Language library not present";
    case LanguageLoadResult::kDefaultLibraryMissing: return "Default language library not present";
    default: return "";
  }
}
// Reports success without looking at the folder or the id, so callers carry on and get empty texts
// from LoadLanguageString.
LanguageLoadResult LoadLanguageLibraries(const std::string&, uint16_t) { return LanguageLoadResult::kOk; }
LanguageLoadResult LoadLanguageLibraries(const std::string& d) { return LoadLanguageLibraries(d, 0x409); }
std::string LoadLanguageString(uint32_t) { return {}; }
void FreeLanguageLibraries() {}
std::string LanguageLibraryFileName(uint16_t) { return "En.dll"; }
// Fixed to the id that the one-argument load passes on, and in keeping with the "En.dll" named
// above.
uint16_t UserDefaultLangId() { return 0x409; }
}  // namespace zelfw
