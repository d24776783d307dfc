// Fuzzes the private-profile editor in memory: the input is split at the
// first three 0x01 bytes into section, key, value and file bytes. A refused
// edit must leave the bytes as they were; a written value must read back,
// and writing it once more must change no byte.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/formats/ini/private_profile.h"
#include "platform/text/code_pages.h"
#include "platform/text/text.h"

namespace {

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

// What the reader gives back for a written value in a file of this kind:
// an 8-bit file holds Windows' best fit of what 1252 lacks.
std::string Expected(const std::string& file, const std::string& value) {
  if (file.starts_with("\xFF\xFE")) return Trim(zelfw::Utf16ToUtf8(zelfw::Utf8ToUtf16(value)));
  return Trim(zelfw::CodePageToUtf8(1252, zelfw::Utf8ToCodePage(1252, value)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zelfw::ProfileEdit;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string section(TakeField(rest));
  std::string key(TakeField(rest));
  std::string value(TakeField(rest));
  const std::string file(rest);
  // a value starting with 0x02 means "delete the key", a key so marked
  // "delete the section"
  std::optional<std::string> k = key.starts_with('\x02') ? std::nullopt : std::optional(key);
  std::optional<std::string> v = value.starts_with('\x02') ? std::nullopt : std::optional(value);
  std::string bytes = file;
  ProfileEdit result = zelfw::EditPrivateProfileBytes(bytes, section, k, v);
  if (result != ProfileEdit::kChanged && bytes != file) std::abort();
  if (result == ProfileEdit::kRefused || !k || !v) return 0;
  // names are looked up in the form the file holds them, so even a name the
  // file's encoding cannot hold finds what was written
  if (zelfw::PrivateProfileValueIn(bytes, section, *k) != Expected(file, *v)) std::abort();
  // writing the same value again changes no byte
  std::string again = bytes;
  if (zelfw::EditPrivateProfileBytes(again, section, k, v) != ProfileEdit::kUnchanged) std::abort();
  if (again != bytes) std::abort();
  return 0;
}
