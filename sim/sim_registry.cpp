#include "sim/sim_registry.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include "device/api/remote_api.h"
#include "platform/base/clock.h"
#include "platform/base/le_bytes.h"
#include "platform/text/text.h"
#include "sim/sim_ini.h"

namespace zelfw::sim {
namespace {

constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";
constexpr uint32_t kRegBinary = 3;

// A test hook: ZELFW_SIM_REGISTRY_SAVE=each saves the file at every change,
// so that the unit's folder is the whole unit at any moment (the crash-state
// explorer pairs the PC's files with the unit as it was at a given call).
bool SavesEachChange() {
  const char* v = std::getenv("ZELFW_SIM_REGISTRY_SAVE");
  return v && std::strcmp(v, "each") == 0;
}
const uint32_t kSaveIntervalMs = SavesEachChange() ? 0 : 100;

// Escapes just the quote and the backslash, so C:\x is written as "C:\\x"; Unquote takes whatever
// follows a backslash literally.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Reads a quoted string at the front of s and removes it from s.
bool Unquote(std::string_view& s, std::string& out) {
  if (s.empty() || s.front() != '"') return false;
  out.clear();
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\' && ++i == s.size()) return false;
    out += s[i];
  }
  return false;
}

// Text of a REG_SZ value when it reads back exactly: UTF-16 with one
// terminating zero and no control characters.
bool SzText(const RegValue& v, std::string& text) {
  if (v.type != kRegSz || v.data.size() < 2 || v.data.size() % 2 != 0) return false;
  std::u16string units;
  for (size_t i = 0; i < v.data.size(); i += 2)
    units += static_cast<char16_t>(LoadLe16(&v.data[i]));
  if (units.back() != 0) return false;
  units.pop_back();
  // A line break would split the value over two lines of the file. Values with control characters,
  // zeros inside or surrogates, even paired ones, are left to the hex form.
  for (char16_t u : units)
    if (u < 0x20 || (u >= 0xD800 && u <= 0xDFFF)) return false;
  text = Utf16ToUtf8(units);
  return true;
}

RegValue SzValue(std::string_view text) {
  RegValue v{kRegSz, {}};
  const std::u16string units = Utf8ToUtf16(text);
  v.data.resize(2 * units.size() + 2);  // the terminating zero included
  for (size_t i = 0; i < units.size(); ++i) StoreLe16(&v.data[2 * i], units[i]);
  return v;
}

std::string FormatValue(const RegValue& v) {
  std::string text;
  // A DWORD of another length falls through to the hex form, which keeps the type and the exact
  // bytes: type 7 with bytes 41 00 is written as hex(7):41,00.
  if (v.type == kRegDword && v.data.size() == 4)
    return fmt::format("dword:{:08x}", LoadLe32(v.data.data()));
  if (SzText(v, text)) return "sz:" + Quote(text);
  std::string out = fmt::format("hex({:x}):", v.type);
  for (size_t i = 0; i < v.data.size(); ++i) out += fmt::format("{}{:02x}", i ? "," : "", v.data[i]);
  return out;
}

bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& out) {
  // An empty list is valid and gives no bytes, and a trailing comma is accepted; an empty item
  // between two commas becomes a bare "0x", which ParseUnsigned refuses.
  while (!Trim(s).empty()) {
    size_t comma = s.find(',');
    auto byte = ParseUnsigned("0x" + std::string(Trim(s.substr(0, comma))));
    if (!byte || *byte > 0xFF) return false;
    out.push_back(static_cast<uint8_t>(*byte));
    s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
  }
  return true;
}

bool ParseValue(std::string_view s, RegValue& v) {
  std::string text;
  if (s.substr(0, 6) == "dword:") {
    std::string_view digits = s.substr(6);
    // At most eight digits, so the number fits 32 bits: "0000002a" gives 42.
    auto n = digits.size() <= 8 ? ParseUnsigned("0x" + std::string(digits)) : std::nullopt;
    if (n) v = DwordValue(static_cast<uint32_t>(*n));
    return n.has_value();
  }
  if (s.substr(0, 3) == "sz:") {
    s.remove_prefix(3);
    if (!Unquote(s, text) || !Trim(s).empty()) return false;
    v = SzValue(text);
    return true;
  }
  if (s.substr(0, 4) == "hex:") return v.type = kRegBinary, ParseHexBytes(s.substr(4), v.data);
  size_t close = s.find("):");
  if (s.substr(0, 4) != "hex(" || close == std::string_view::npos) return false;
  auto type = ParseUnsigned("0x" + std::string(s.substr(4, close - 4)));
  if (!type || *type > UINT32_MAX) return false;
  v.type = static_cast<uint32_t>(*type);
  return ParseHexBytes(s.substr(close + 2), v.data);
}

}  // namespace

RegValue DwordValue(uint32_t value) {
  RegValue v{kRegDword, std::vector<uint8_t>(4)};
  StoreLe32(v.data.data(), value);
  return v;
}

SimRegistry::Keys ParseRegistryText(std::string_view text, const std::string& file_name) {
  SimRegistry::Keys keys;
  for (const IniSection& section : ParseIniSections(text, file_name)) {
    if (section.number == 0) {
      if (!section.lines.empty()) ThrowAtLine(file_name, section.lines.front().number, "value outside a key");
      continue;
    }
    std::string_view path = section.name;
    // The root name must end the path or be followed by a backslash, so "HKEY_LOCAL_MACHINEX" is
    // refused.
    if (!EqualsIgnoreAsciiCase(path.substr(0, kRootName.size()), kRootName) ||
        (path.size() > kRootName.size() && path[kRootName.size()] != '\\'))
      ThrowAtLine(file_name, section.number, "keys must lie below HKEY_LOCAL_MACHINE");
    // Removes the root name and its backslash. For the root alone the minimum keeps the count at
    // 18 instead of 19, which leaves an empty path.
    path.remove_prefix(std::min(path.size(), kRootName.size() + 1));
    // Sections that name the same key are merged; the later spelling of the key and the later of
    // two equal value names win.
    SimRegistry::Key& key = keys[ToLowerAscii(path)];
    key.name = path;
    for (const IniLine& line : section.lines) {
      std::string_view rest = line.text;
      std::string name;
      if (!rest.empty() && rest.front() == '@')
        rest.remove_prefix(1);
      else if (!Unquote(rest, name))
        ThrowAtLine(file_name, line.number, "expected a quoted value name");
      rest = Trim(rest);
      RegValue value;
      if (rest.empty() || rest.front() != '=' || !ParseValue(Trim(rest.substr(1)), value))
        ThrowAtLine(file_name, line.number, "malformed value");
      key.values[ToLowerAscii(name)] = {name, std::move(value)};
    }
  }
  return keys;
}

std::string FormatRegistryText(const SimRegistry::Keys& keys) {
  std::string out = "; The registry of a simulated unit.\n";
  for (const auto& [folded, key] : keys) {
    out += "\n[" + std::string(kRootName) + (key.name.empty() ? "" : "\\") + key.name + "]\n";
    for (const auto& [folded_name, entry] : key.values)
      out += (entry.first.empty() ? std::string("@") : Quote(entry.first)) + "=" + FormatValue(entry.second) + "\n";
  }
  return out;
}

SimRegistry::SimRegistry(std::filesystem::path file) : file_(std::move(file)) {
  // A file that cannot be read gives an empty registry, while a malformed one makes the
  // constructor throw.
  if (auto text = ReadSmallFile(file_)) keys_ = ParseRegistryText(*text, file_.string());
  last_save_ms_ = GetClock().TickMs();
}

bool SimRegistry::KeyExists(std::string_view key) const {
  std::string folded = ToLowerAscii(key);
  if (folded.empty()) return true;
  // a key exists when it was stored or lies above a stored key
  if (keys_.count(folded) != 0) return true;
  // The added backslash keeps "soft" from matching "software\x". The keys are sorted, so if one
  // with this prefix is stored, lower_bound lands on the first of them.
  folded += '\\';
  auto it = keys_.lower_bound(folded);
  return it != keys_.end() && it->first.compare(0, folded.size(), folded) == 0;
}

void SimRegistry::AddKey(std::string_view key) {
  auto [it, added] = keys_.try_emplace(ToLowerAscii(key));
  if (added) {
    it->second.name = key;
    dirty_ = true;
  }
}

const RegValue* SimRegistry::Find(std::string_view key, std::string_view name) const {
  auto k = keys_.find(ToLowerAscii(key));
  if (k == keys_.end()) return nullptr;
  auto v = k->second.values.find(ToLowerAscii(name));
  return v == k->second.values.end() ? nullptr : &v->second.second;
}

void SimRegistry::Set(std::string_view key, std::string_view name, RegValue value) {
  AddKey(key);
  auto& values = keys_[ToLowerAscii(key)].values;
  auto [it, added] = values.try_emplace(ToLowerAscii(name), std::string(name), RegValue{});
  it->second.second = std::move(value);
  dirty_ = true;
  // only "Progress" comes after every block; any other value is kept at once,
  // as a unit keeps its registry whatever becomes of the PC that wrote it
  if (!EqualsIgnoreAsciiCase(name, "Progress") ||
      static_cast<uint32_t>(GetClock().TickMs() - last_save_ms_) >= kSaveIntervalMs)
    Flush();
}

void SimRegistry::Flush() {
  if (!dirty_) return;
  // saved while the copy's progress arrives, so without a sync that would stall it
  WriteFileAtomically(file_, FormatRegistryText(keys_), Durability::kNone);
  // Reached only if the write did not throw, so after a failure the data stay dirty and the next
  // Flush tries again.
  dirty_ = false;
  last_save_ms_ = GetClock().TickMs();
}

}  // namespace zelfw::sim
