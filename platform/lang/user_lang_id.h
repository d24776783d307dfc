#pragma once
// The user's language as a Windows language id, taken from the POSIX locale.
#include <cstdint>
#include <string_view>

namespace zelfw {

constexpr uint16_t kEnglishUnitedStatesLangId = 0x0409;

// The Windows language id of a locale name such as "de_CH.UTF-8" (0x0807)
// or "sv" (0x041D); 0x0409 for "", "C", "POSIX" and unknown languages. The
// country picks the sublanguage where known, else the language's default.
uint16_t LangIdFromLocaleName(std::string_view locale);

// UserDefaultLangId() (declared in platform/language.h) applies this to the
// first non-empty of LC_ALL, LC_MESSAGES and LANG.

}  // namespace zelfw
