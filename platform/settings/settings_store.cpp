/*
 * Maps typed registry-style values onto lines of an INI file and back. A write turns the value
 * into text with Format and hands it to the private-profile functions; a read fetches the text and
 * lets Parse rebuild the type from its prefix, so those two must change together. The store object
 * holds only the file path and caches no values. Writes that may add an entry create the folder
 * first, while deletes do not.
 */
#include "platform/settings/settings_store.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/formats/ini/private_profile.h"
#include "platform/text/text.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

// Registry keys ignore a trailing backslash; the INI section does not.
std::string Section(std::string_view key) {
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return std::string(key);
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Refuses empty input, any non-hex character and more than max_digits digits. The callers pass 2,
// 8 or 16, so the shifts cannot push digits out of the 64 bits: "1f" gives 1, then 1 << 4 | 15 =
// 31.
std::optional<uint64_t> ParseHex(std::string_view digits, size_t max_digits) {
  if (digits.empty() || digits.size() > max_digits) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    n = n << 4 | static_cast<uint64_t>(d);
  }
  return n;
}

// An empty list gives an empty string, which matches the bare "hex:" that Format writes for no
// bytes. One bad item, such as the empty one in "01,,02", rejects the whole list.
std::optional<std::string> ParseBytes(std::string_view list) {
  std::string bytes;
  while (!list.empty()) {
    size_t comma = list.find(',');
    auto byte = ParseHex(list.substr(0, comma), 2);
    if (!byte) return std::nullopt;
    bytes += static_cast<char>(*byte);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return bytes;
}

std::string Unquote(std::string_view text) {
  // The size check keeps a lone quote from counting as both ends. Just one pair is removed, and
  // quotes further inside stay because Quoted escapes nothing.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  return std::string(text);
}

std::string Format(const RegistryValue& v) {
  switch (v.type) {
    case RegistryType::kString:
      break;
    case RegistryType::kExpandString:
      return "expand:" + Quoted(v.text);
    case RegistryType::kDword:
      // number is 64 bits wide, so the cast keeps its low 32 bits and the text stays within the
      // eight digits Parse accepts: 31 becomes dword:0000001f.
      return fmt::format("dword:{:08x}", static_cast<uint32_t>(v.number));
    case RegistryType::kQword:
      return fmt::format("qword:{:016x}", v.number);
    case RegistryType::kBinary: {
      std::string out = "hex:";
      for (size_t i = 0; i < v.bytes.size(); ++i)
        out += fmt::format("{}{:02x}", i ? "," : "", static_cast<uint8_t>(v.bytes[i]));
      return out;
    }
  }
  return Quoted(v.text);
}

// Prefixes are matched in lower case only. The quotes Format puts around a plain string keep one
// such as dword:1 from starting with a prefix and being read as a number.
std::optional<RegistryValue> Parse(std::string_view text) {
  RegistryValue v;
  if (text.starts_with("expand:")) {
    v.type = RegistryType::kExpandString;
    v.text = Unquote(text.substr(7));
  } else if (text.starts_with("dword:") || text.starts_with("qword:")) {
    // Both prefixes are six characters long, so the first letter alone decides the type and the
    // digit limit.
    bool dword = text[0] == 'd';
    auto n = ParseHex(text.substr(6), dword ? 8 : 16);
    if (!n) return std::nullopt;
    v.type = dword ? RegistryType::kDword : RegistryType::kQword;
    v.number = *n;
  } else if (text.starts_with("hex:")) {
    auto bytes = ParseBytes(text.substr(4));
    if (!bytes) return std::nullopt;
    v.type = RegistryType::kBinary;
    v.bytes = std::move(*bytes);
  } else {
    v.text = Unquote(text);
  }
  return v;
}

bool EnsureFolder(const fs::path& file, std::string* error) {
  std::error_code ec;
  // A bare file name has no parent and needs no folder. An existing folder is no error either, so
  // this can run before every write.
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  if (ec && error) *error = "cannot create settings folder: " + ec.message();
  return !ec;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; the user database is asked next, and "/" is the last resort.
  if (home != nullptr && *home != '\0') return home;
  const passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

}  // namespace

fs::path DefaultSettingsPath() {
  const char* explicit_path = std::getenv("ZELFW_SETTINGS");
  // Taken as it stands, so unlike XDG_CONFIG_HOME a relative path is accepted here.
  if (explicit_path != nullptr && *explicit_path != '\0') return explicit_path;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // the XDG rules ignore a relative path here
  fs::path base =
      config != nullptr && config[0] == '/' ? fs::path(config) : fs::path(HomeFolder()) / ".config";
  return base / "zelfwupd" / "registry.ini";
}

SettingsStore::SettingsStore(fs::path file) : file_(std::move(file)) {}

std::optional<RegistryValue> SettingsStore::QueryValue(std::string_view key,
                                                       std::string_view name) const {
  auto text = GetPrivateProfileValue(Section(key), std::string(name), file_);
  if (!text) return std::nullopt;
  return Parse(*text);
}

std::optional<std::string> SettingsStore::QueryStringValue(std::string_view key,
                                                           std::string_view name,
                                                           size_t buffer_bytes) const {
  auto value = QueryValue(key, name);
  if (!value || value->type != RegistryType::kString) return std::nullopt;
  // Counts bytes, not characters: "abc" needs (3 + 1) * 2 = 8 and just fits a buffer of 8. A
  // character above U+FFFF takes four bytes.
  size_t needed = (Utf8ToUtf16(value->text).size() + 1) * 2;
  if (needed > buffer_bytes) return std::nullopt;
  return value->text;
}

bool SettingsStore::SetValue(std::string_view key, std::string_view name,
                             const RegistryValue& value, std::string* error) {
  // If the folder cannot be made, the write is not tried and `error` keeps the folder message.
  return EnsureFolder(file_, error) &&
         WritePrivateProfileStringW(Section(key), std::string(name), Format(value), file_, error);
}

bool SettingsStore::DeleteValue(std::string_view key, std::string_view name, std::string* error) {
  // nullopt in place of the value asks for the entry's removal; DeleteKey passes it for the name
  // as well, to remove the whole section.
  return WritePrivateProfileStringW(Section(key), std::string(name), std::nullopt, file_, error);
}

bool SettingsStore::DeleteKey(std::string_view key, std::string* error) {
  return WritePrivateProfileStringW(Section(key), std::nullopt, std::nullopt, file_, error);
}

bool SettingsStore::CreateKey(std::string_view key, std::string* error) {
  // A placeholder value written and removed again leaves the header alone.
  const std::string section = Section(key);
  const std::string placeholder = "\x01";
  // An existing key returns before any write, so its values stay as they are.
  if (GetPrivateProfileSection(section, file_)) return true;
  return EnsureFolder(file_, error) &&
         WritePrivateProfileStringW(section, placeholder, "", file_, error) &&
         WritePrivateProfileStringW(section, placeholder, std::nullopt, file_, error);
}

std::string GetSetting(std::string_view name, std::string_view default_value) {
  // Each call builds a new store, so changes to the environment or the file are seen the next
  // time. A stored empty string is returned as it is, not replaced by the default, and expandable
  // text comes back unexpanded.
  auto value = SettingsStore().QueryValue(kOwnSettingsKey, name);
  if (value && (value->type == RegistryType::kString || value->type == RegistryType::kExpandString))
    return value->text;
  return std::string(default_value);
}

}  // namespace zelfw
