#pragma once
// Language resources: every user-visible text is looked up by numeric id in
// two language libraries, the one of the user's language and English.
#include <cstdint>
#include <string>

#include "platform/lang/text_ids.h"  // generated: text_id::k... for every id

namespace zelfw {

enum class LanguageLoadResult {
  kOk,
  kUserLibraryMissing,     // "Language library not present"
  kDefaultLibraryMissing,  // "Default language library not present"
};

// The fixed English message for a failed load ("" for kOk).
const char* LanguageLoadMessage(LanguageLoadResult result);

// Builds the language table for the libraries in exe_dir, chooses the
// user-language library by the primary part (mask 0x1FF) of lang_id and
// loads both it and En.dll. On failure nothing stays loaded.
LanguageLoadResult LoadLanguageLibraries(const std::string& exe_dir, uint16_t lang_id);

// The same, with the user's language id taken from the locale.
LanguageLoadResult LoadLanguageLibraries(const std::string& exe_dir);

// The text of id as UTF-8: the user-language library first, then English,
// else "". Thread-safe once loaded.
std::string LoadLanguageString(uint32_t id);

// Of two texts that differ in the number of a counted noun, the one the
// user's language uses for count: French takes the singular for 0 and 1,
// the other languages of the table for 1 alone.
uint32_t PluralTextId(uint32_t singular_id, uint32_t plural_id, uint64_t count);

// Whether the language table has a library for the language of lang_id.
bool HasLanguageLibrary(uint16_t lang_id);

// Releases both libraries (the process may load them again, e.g. in tests).
void FreeLanguageLibraries();

// The library file name ("De.dll") for a language id, English when the
// primary language is not in the table.
std::string LanguageLibraryFileName(uint16_t lang_id);

// The user's Windows language id from LC_ALL / LC_MESSAGES / LANG
// ("de_CH.UTF-8" -> 0x0807); 0x0409 when unset or unknown. As gettext
// does, a LANGUAGE list ("fr:de") comes first when that locale is set and
// is not C or POSIX: its first language with a library wins.
uint16_t UserDefaultLangId();

}  // namespace zelfw
