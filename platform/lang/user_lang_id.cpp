/*
 * Turns the locale variables of the environment into one Windows language id. UserDefaultLangId
 * gathers the variables, LangIdFromLanguageList decides whether the LANGUAGE list or the locale
 * counts, and LangIdFromLocaleName looks each name up in the table. Only list entries are checked
 * against the available libraries; the locale's own id is returned even when it has none.
 */
#include "platform/lang/user_lang_id.h"

#include <cstdlib>
#include <string>

#include "platform/lang/language.h"
#include "platform/text/text.h"

namespace zelfw {
namespace {

// ISO 639 language (+ ISO 3166 country) -> Windows language id. A row with
// no country is the language's default. Languages without a library are
// listed too, so that they keep their own id (and fall back to English by
// the language table, not by accident).
struct LocaleRow {
  const char* language;
  const char* country;
  uint16_t lang_id;
};
// The primary language sits in the low bits and the sublanguage from bit 10 up: 0x0807 is
// sublanguage 2 of language 7. The lookup compares exactly, so languages must be lower case and
// countries upper case here.
constexpr LocaleRow kLocaleTable[] = {
    {"en", "", 0x0409},   {"en", "GB", 0x0809}, {"en", "AU", 0x0C09}, {"en", "CA", 0x1009},
    {"en", "NZ", 0x1409}, {"en", "IE", 0x1809}, {"en", "ZA", 0x1C09}, {"en", "IN", 0x4009},
    {"de", "", 0x0407},   {"de", "CH", 0x0807}, {"de", "AT", 0x0C07}, {"de", "LU", 0x1007},
    {"de", "LI", 0x1407}, {"da", "", 0x0406},   {"es", "", 0x0C0A},   {"es", "MX", 0x080A},
    {"es", "AR", 0x2C0A}, {"es", "CO", 0x240A}, {"es", "CL", 0x340A}, {"es", "US", 0x540A},
    {"fi", "", 0x040B},   {"fr", "", 0x040C},   {"fr", "BE", 0x080C}, {"fr", "CA", 0x0C0C},
    {"fr", "CH", 0x100C}, {"fr", "LU", 0x140C}, {"it", "", 0x0410},   {"it", "CH", 0x0810},
    {"nl", "", 0x0413},   {"nl", "BE", 0x0813}, {"nb", "", 0x0414},   {"no", "", 0x0414},
    {"nn", "", 0x0814},   {"pt", "", 0x0816},   {"pt", "BR", 0x0416}, {"sv", "", 0x041D},
    {"sv", "FI", 0x081D}, {"ar", "", 0x0401},   {"bg", "", 0x0402},   {"ca", "", 0x0403},
    {"zh", "", 0x0804},   {"zh", "TW", 0x0404}, {"zh", "HK", 0x0C04}, {"cs", "", 0x0405},
    {"el", "", 0x0408},   {"he", "", 0x040D},   {"hu", "", 0x040E},   {"is", "", 0x040F},
    {"ja", "", 0x0411},   {"ko", "", 0x0412},   {"pl", "", 0x0415},   {"ro", "", 0x0418},
    {"ru", "", 0x0419},   {"hr", "", 0x041A},   {"sk", "", 0x041B},   {"tr", "", 0x041F},
    {"uk", "", 0x0422},   {"sl", "", 0x0424},   {"et", "", 0x0425},   {"lv", "", 0x0426},
    {"lt", "", 0x0427},
};

std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

// "de_CH.UTF-8" is cut to "de_CH" and matches its own row, 0x0807. "fr_FR" has no row of its own
// and gets the plain "fr" row, 0x040C.
uint16_t LangIdFromLocaleName(std::string_view locale) {
  // language[_COUNTRY][.codeset][@modifier]
  locale = locale.substr(0, locale.find_first_of(".@"));
  const size_t separator = locale.find_first_of("_-");
  const std::string language = ToLowerAscii(locale.substr(0, separator));
  const std::string country =
      separator == std::string_view::npos ? std::string() : ToUpperAscii(locale.substr(separator + 1));
  const LocaleRow* fallback = nullptr;
  for (const LocaleRow& row : kLocaleTable) {
    if (language != row.language) continue;
    // A name without a country has an empty one here and so matches the language's default row
    // directly.
    if (country == row.country) return row.lang_id;
    // Remembered rather than returned, as a row with the right country may still follow.
    if (*row.country == '\0') fallback = &row;
  }
  return fallback ? fallback->lang_id : kEnglishUnitedStatesLangId;
}

namespace {

// The codeset is dropped first, so "C.UTF-8" counts as C too.
bool IsCLocale(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  return locale == "C" || locale == "POSIX";
}

}  // namespace

// For "xx:ja:de" with a French locale, "xx" is unknown and skipped, "ja" has an id but no library,
// and "de" wins with 0x0407.
uint16_t LangIdFromLanguageList(std::string_view list, std::string_view locale) {
  if (locale.empty() || IsCLocale(locale)) return LangIdFromLocaleName(locale);
  // An empty list gives one empty entry, which is skipped; `start` then passes the size and the
  // loop ends.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view entry = list.substr(start, end - start);
    start = end + 1;
    if (entry.empty() || IsCLocale(entry)) continue;
    const uint16_t id = LangIdFromLocaleName(entry);
    // an unknown language maps to English: only a named English counts
    const bool english_named = ToLowerAscii(entry.substr(0, 2)) == "en";
    if (id == kEnglishUnitedStatesLangId && !english_named) continue;
    if (HasLanguageLibrary(id)) return id;
  }
  return LangIdFromLocaleName(locale);
}

uint16_t UserDefaultLangId() {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset. The first one with a value decides alone: LC_ALL=C hides
    // LANG=de_DE and also switches the LANGUAGE list off, which gives 0x0409.
    if (value && *value) {
      locale = value;
      break;
    }
  }
  const char* list = std::getenv("LANGUAGE");
  return LangIdFromLanguageList(list ? list : "", locale);
}

}  // namespace zelfw
