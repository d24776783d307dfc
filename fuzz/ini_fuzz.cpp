// Fuzzes the private-profile editor: the input is split at the first three
// 0x01 bytes into section, key, value and file bytes. The edit must never
// fail on a writable file; a written value must read back, and writing it
// once more must change no byte.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "platform/formats/ini/private_profile.h"
#include "platform/text/code_pages.h"
#include "platform/text/text.h"

namespace {

namespace fs = std::filesystem;

std::string_view TakeField(std::string_view& rest) {
  size_t cut = rest.find('\x01');
  std::string_view field = rest.substr(0, cut);
  rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  return field;
}

std::string Trim(std::string s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// What the reader gives back for a written value in a file of this kind.
std::string Expected(const std::string& file, const std::string& value) {
  if (file.starts_with("\xFF\xFE")) return Trim(zelfw::Utf16ToUtf8(zelfw::Utf8ToUtf16(value)));
  if (file.starts_with("\xEF\xBB\xBF")) return Trim(value);
  return Trim(zelfw::CodePageToUtf8(1252, zelfw::Utf8ToCodePage(1252, value)));
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of our own for the edited file, removed at exit.
struct WorkFolder {
  fs::path dir = fs::temp_directory_path() / ("ini_fuzz." + std::to_string(::getpid()));
  WorkFolder() { fs::create_directories(dir); }
  ~WorkFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const fs::path& WorkFile() {
  static const WorkFolder folder;
  static const fs::path path = folder.dir / "fuzz.ini";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string section(TakeField(rest));
  std::string key(TakeField(rest));
  std::string value(TakeField(rest));
  std::string file(rest);
  // a value starting with 0x02 means "delete the key", a key so marked
  // "delete the section"
  std::optional<std::string> k = key.starts_with('\x02') ? std::nullopt : std::optional(key);
  std::optional<std::string> v = value.starts_with('\x02') ? std::nullopt : std::optional(value);
  { std::ofstream(WorkFile(), std::ios::binary | std::ios::trunc) << file; }
  std::string error;
  bool ok = zelfw::WritePrivateProfileStringW(section, k, v, WorkFile(), &error);
  if (!ok) {
    // only text that cannot be stored may be refused
    if (error.find("INI file") != std::string::npos) std::abort();
    return 0;
  }
  if (!k || !v) return 0;
  // names the file's encoding cannot hold are written as '?' and not found
  // again, as with Windows
  if (Expected(file, section) != Trim(section) || Expected(file, *k) != Trim(*k)) return 0;
  if (zelfw::GetPrivateProfileValue(section, *k, WorkFile()) != Expected(file, *v)) std::abort();
  // writing the same value again changes no byte
  std::string once = ReadAll(WorkFile());
  if (!zelfw::WritePrivateProfileStringW(section, k, v, WorkFile())) std::abort();
  if (ReadAll(WorkFile()) != once) std::abort();
  return 0;
}
