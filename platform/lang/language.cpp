#include "platform/lang/language.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "platform/formats/pe/pe_string_table.h"

namespace zelfw {
namespace {

// The language table: Windows primary language id -> library file name.
struct LanguageRow {
  uint16_t primary;
  const char* file;
};
constexpr uint16_t kEnglish = 0x09;
constexpr LanguageRow kLanguageTable[] = {
    {kEnglish, "En.dll"}, {0x07, "De.dll"}, {0x06, "Da.dll"}, {0x0A, "Es.dll"},
    {0x0B, "Fi.dll"},     {0x0C, "Fr.dll"}, {0x10, "It.dll"}, {0x13, "Nl.dll"},
    {0x14, "No.dll"},     {0x16, "Pt.dll"}, {0x1D, "Sv.dll"},
};
// Low nine bits of a language id: the primary language.
constexpr uint16_t kPrimaryLanguageMask = 0x1FF;

const char* FileForPrimary(uint16_t primary) {
  for (const LanguageRow& row : kLanguageTable)
    if (row.primary == primary) return row.file;
  return nullptr;
}

// Loads once on the main thread; lookups may run on any thread, and tests
// load and free repeatedly while nothing else reads.
std::shared_mutex g_mutex;
std::optional<PeStringTable> g_user_library;
std::optional<PeStringTable> g_default_library;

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

void FreeLanguageLibraries() {
  std::unique_lock lock(g_mutex);
  g_user_library.reset();
  g_default_library.reset();
}

}  // namespace zelfw
