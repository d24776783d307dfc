#pragma once
// Section and key names of INI files compare without regard to case, for the
// letters of the Latin, Greek and Cyrillic alphabets.
#include <string_view>

namespace zelfw::ini {

char32_t FoldCase(char32_t cp);
// Both arguments are UTF-8.
bool NamesEqual(std::string_view a, std::string_view b);

}  // namespace zelfw::ini
