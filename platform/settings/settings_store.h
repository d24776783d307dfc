#pragma once
// The PC registry's stand-in: registry-like keys ("SOFTWARE\Dunvarro\Wayloft
// Manager\") holding named, typed values, kept in an INI file. Each key is a
// section (trailing backslashes dropped, case ignored); each value a line
// whose text carries its type:
//   MyGPS="/home/me/Wayloft"        plain string (REG_SZ); unquoted text
//                                   without a type prefix counts as one too
//   Path=expand:"$HOME/maps"        expandable string (REG_EXPAND_SZ)
//   Count=dword:0000001f            32-bit number
//   Size=qword:00000000000000ff     64-bit number
//   Blob=hex:01,ff,20               bytes
// The file is $ZELFW_SETTINGS when set, else
// $XDG_CONFIG_HOME/zelfwupd/registry.ini (~/.config/zelfwupd/registry.ini).
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace zelfw {

enum class RegistryType { kString, kExpandString, kDword, kQword, kBinary };

struct RegistryValue {
  RegistryType type = RegistryType::kString;
  std::string text;     // kString, kExpandString: UTF-8
  uint64_t number = 0;  // kDword, kQword
  std::string bytes;    // kBinary

  static RegistryValue String(std::string s) {
    return {RegistryType::kString, std::move(s), 0, {}};
  }
  static RegistryValue Dword(uint32_t n) { return {RegistryType::kDword, {}, n, {}}; }
  bool operator==(const RegistryValue&) const = default;
};

std::filesystem::path DefaultSettingsPath();

class SettingsStore {
 public:
  explicit SettingsStore(std::filesystem::path file = DefaultSettingsPath());
  const std::filesystem::path& file() const { return file_; }

  // nullopt when the file, key or value is missing or the text is damaged.
  std::optional<RegistryValue> QueryValue(std::string_view key, std::string_view name) const;
  // Only a plain string counts; like a registry read into a buffer of
  // `buffer_bytes`, a string whose UTF-16 form with its terminator does not
  // fit counts as missing too.
  std::optional<std::string> QueryStringValue(
      std::string_view key, std::string_view name,
      size_t buffer_bytes = std::numeric_limits<size_t>::max()) const;

  // These return false, with a short English text in `error` when given, if
  // the file cannot be written or the text cannot be stored (line breaks).
  bool SetValue(std::string_view key, std::string_view name, const RegistryValue& value,
                std::string* error = nullptr);
  bool DeleteValue(std::string_view key, std::string_view name, std::string* error = nullptr);
  bool DeleteKey(std::string_view key, std::string* error = nullptr);
  // Leaves the key in the file, empty, when it was missing: what opening a
  // registry key with create semantics does.
  bool CreateKey(std::string_view key, std::string* error = nullptr);

 private:
  std::filesystem::path file_;
};

// The key holding the program's own settings, and their names.
inline constexpr std::string_view kOwnSettingsKey = "SOFTWARE\\Dunvarro\\zelFWUpd";
inline constexpr std::string_view kSettingWebAddress = "WebAddress";      // welcome page link
inline constexpr std::string_view kSettingUsbVendorId = "UsbVendorId";    // hex digits, e.g. "1a2b"
inline constexpr std::string_view kSettingUsbProductId = "UsbProductId";  // hex

// A string setting of the program's own from the default store, or
// `default_value` when it is not set (or not a string).
std::string GetSetting(std::string_view name, std::string_view default_value);

}  // namespace zelfw
