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

// The language id for a gettext LANGUAGE list ("fr_CA:de") beside the
// locale (the first non-empty of LC_ALL, LC_MESSAGES and LANG): the list is
// used only when the locale is set and is not C or POSIX, and its first
// entry whose language has a library wins; otherwise the locale's.
uint16_t LangIdFromLanguageList(std::string_view list, std::string_view locale);

// UserDefaultLangId() (declared in platform/language.h) applies this to
// $LANGUAGE and the locale.

}  // namespace zelfw
