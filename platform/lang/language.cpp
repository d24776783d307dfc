#include "platform/lang/language.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "platform/formats/pe/pe_string_table.h"

namespace zelfw {
namespace {

// How a language picks the singular form of a counted noun.
enum class PluralRule {
  kOneOnly,     // 1 is singular, 0 and 2 and up plural ("0 units", "1 unit")
  kZeroAndOne,  // 0 and 1 are singular ("0 appareil", "1 appareil", "2 appareils")
};

// The language table: Windows primary language id -> library file name,
// and the language's plural rule.
struct LanguageRow {
  uint16_t primary;
  const char* file;
  PluralRule plural = PluralRule::kOneOnly;
};
constexpr uint16_t kEnglish = 0x09;
constexpr LanguageRow kLanguageTable[] = {
    {kEnglish, "En.dll"}, {0x07, "De.dll"}, {0x06, "Da.dll"},
    {0x0A, "Es.dll"},     {0x0B, "Fi.dll"}, {0x0C, "Fr.dll", PluralRule::kZeroAndOne},
    {0x10, "It.dll"},     {0x13, "Nl.dll"}, {0x14, "No.dll"},
    {0x16, "Pt.dll"},     {0x1D, "Sv.dll"},
};
// Low nine bits of a language id: the primary language.
constexpr uint16_t kPrimaryLanguageMask = 0x1FF;

const LanguageRow* RowForPrimary(uint16_t primary) {
  for (const LanguageRow& row : kLanguageTable)
    if (row.primary == primary) return &row;
  return nullptr;
}

const char* FileForPrimary(uint16_t primary) {
  const LanguageRow* row = RowForPrimary(primary);
  return row ? row->file : nullptr;
}

// Loads once on the main thread; lookups may run on any thread, and tests
// load and free repeatedly while nothing else reads.
std::shared_mutex g_mutex;
std::optional<PeStringTable> g_user_library;
std::optional<PeStringTable> g_default_library;
// The plural rule of the user-language library's language.
PluralRule g_plural_rule = PluralRule::kOneOnly;

std::string LibraryPath(const std::string& exe_dir, const char* file) {
  return (std::filesystem::path(exe_dir) / file).string();
}

}  // namespace

const char* LanguageLoadMessage(LanguageLoadResult result) {
  switch (result) {
    case LanguageLoadResult::kUserLibraryMissing:
      return "Language library not present";
    case LanguageLoadResult::kDefaultLibraryMissing:
      return "Default language library not present";
    case LanguageLoadResult::kOk:
      break;
  }
  return "";
}

std::string LanguageLibraryFileName(uint16_t lang_id) {
  const char* file = FileForPrimary(lang_id & kPrimaryLanguageMask);
  return file ? file : FileForPrimary(kEnglish);
}

LanguageLoadResult LoadLanguageLibraries(const std::string& exe_dir, uint16_t lang_id) {
  FreeLanguageLibraries();
  // A table hit whose file is missing is fatal: English does not stand in.
  auto user = PeStringTable::Load(LibraryPath(exe_dir, LanguageLibraryFileName(lang_id).c_str()));
  if (!user) return LanguageLoadResult::kUserLibraryMissing;
  auto english = PeStringTable::Load(LibraryPath(exe_dir, FileForPrimary(kEnglish)));
  if (!english) return LanguageLoadResult::kDefaultLibraryMissing;
  std::unique_lock lock(g_mutex);
  g_user_library = std::move(user);
  g_default_library = std::move(english);
  const LanguageRow* row = RowForPrimary(lang_id & kPrimaryLanguageMask);
  g_plural_rule = row ? row->plural : PluralRule::kOneOnly;
  return LanguageLoadResult::kOk;
}

LanguageLoadResult LoadLanguageLibraries(const std::string& exe_dir) {
  return LoadLanguageLibraries(exe_dir, UserDefaultLangId());
}

std::string LoadLanguageString(uint32_t id) {
  std::shared_lock lock(g_mutex);
  for (const auto* library : {&g_user_library, &g_default_library}) {
    if (!*library) continue;
    std::string text = (*library)->Find(id);
    if (!text.empty()) return text;
  }
  return {};
}

bool HasLanguageLibrary(uint16_t lang_id) {
  return FileForPrimary(lang_id & kPrimaryLanguageMask) != nullptr;
}

uint32_t PluralTextId(uint32_t singular_id, uint32_t plural_id, uint64_t count) {
  std::shared_lock lock(g_mutex);
  const bool singular =
      g_plural_rule == PluralRule::kZeroAndOne ? count <= 1 : count == 1;
  return singular ? singular_id : plural_id;
}

void FreeLanguageLibraries() {
  std::unique_lock lock(g_mutex);
  g_user_library.reset();
  g_default_library.reset();
}

}  // namespace zelfw
