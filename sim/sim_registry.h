#pragma once
// The unit's registry, kept in registry.ini. Writes of "Progress" stay in
// memory and reach the file atomically when a key is closed, when the link
// closes, and at most every 100 ms in between, so that such a write costs
// microseconds (the engine writes it after every block it copies). Every
// other value is saved as it is written: a unit keeps what it was told even
// when the program that told it dies the next moment.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zelfw::sim {

struct RegValue {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  bool operator==(const RegValue&) const = default;
};

RegValue DwordValue(uint32_t value);

class SimRegistry {
 public:
  // Keys are paths below HKEY_LOCAL_MACHINE ("Software\Dunvarro\zelToolBar"),
  // compared without regard to ASCII case.
  struct Key {
    std::string name;                                          // as first spelt
    std::map<std::string, std::pair<std::string, RegValue>> values;  // folded name -> (name, value)
  };
  using Keys = std::map<std::string, Key>;

  // Reads file (missing: an empty registry). Throws Error on a malformed file.
  explicit SimRegistry(std::filesystem::path file);

  bool KeyExists(std::string_view key) const;
  void AddKey(std::string_view key);
  const RegValue* Find(std::string_view key, std::string_view name) const;
  // Stores the value (the key must exist) and saves it, at once or, for
  // "Progress", when the last save is 100 ms or more ago.
  void Set(std::string_view key, std::string_view name, RegValue value);
  // Saves now if anything changed since the last save.
  void Flush();

  const Keys& keys() const { return keys_; }

 private:
  std::filesystem::path file_;
  Keys keys_;
  bool dirty_ = false;
  uint32_t last_save_ms_ = 0;
};

// registry.ini text: a section per key ("[HKEY_LOCAL_MACHINE\Software\...]"),
// a line per value: "Name"=dword:00000001, "Name"=sz:"text",
// "Name"=hex(7):41,00 (any type); @ names the default value.
SimRegistry::Keys ParseRegistryText(std::string_view text, const std::string& file_name);
std::string FormatRegistryText(const SimRegistry::Keys& keys);

}  // namespace zelfw::sim
