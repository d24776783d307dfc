#include "device/unit_mark.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <vector>

#include "device/fw_rapi.h"
#include "platform/base/error.h"
#include "platform/base/le_bytes.h"
#include "platform/output/output.h"
#include "platform/text/text.h"

namespace zelfw {
namespace {

constexpr std::string_view kHeader = "zelfwupd-mark 1";
// A mark is a few hundred bytes; anything much larger is not one.
constexpr uint32_t kMaxMarkBytes = 16384;

struct NandName {
  std::string_view text;
  MarkNand value;
};
constexpr NandName kNandNames[] = {{"none", MarkNand::kNone},
                                   {"reading", MarkNand::kReading},
                                   {"read", MarkNand::kRead},
                                   {"rewriting", MarkNand::kRewriting}};

std::string Escape(std::string_view value) {
  std::string out;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '%' || c == ';' || c == '=' || u < 0x20 || u == 0x7f) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    if (i + 2 >= value.size()) return std::nullopt;
    const int high = HexDigit(value[i + 1]);
    const int low = HexDigit(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

template <typename T>
bool ParseNumber(std::string_view text, T& out, int base = 10) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<UnitMark> Damaged(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return std::nullopt;
}

}  // namespace

std::string_view MarkNandName(MarkNand nand) {
  for (const NandName& n : kNandNames)
    if (n.value == nand) return n.text;
  return "none";
}

void MirrorNandEntry(const std::optional<NandEntry>& nand, UnitMark& mark) {
  mark.nand = MarkNand::kNone;
  mark.backup.clear();
  mark.backup_check.reset();
  if (!nand) return;
  switch (nand->phase) {
    case NandPhase::Reading: mark.nand = MarkNand::kReading; break;
    case NandPhase::ReadComplete:
    case NandPhase::Scanning: mark.nand = MarkNand::kRead; break;
    case NandPhase::Formatting:
    case NandPhase::Writing: mark.nand = MarkNand::kRewriting; break;
  }
  mark.backup = nand->backup_path;
  mark.backup_check = nand->backup;
}

std::string FormatUnitMark(const UnitMark& mark) {
  std::string text(kHeader);
  auto field = [&text](std::string_view key, std::string_view value) {
    text += ';';
    text += key;
    text += '=';
    text += Escape(value);
  };
  field("host", mark.host);
  field("user", mark.user);
  field("since", mark.since);
  field("journal", mark.journal);
  field("nand", MarkNandName(mark.nand));
  if (mark.nand != MarkNand::kNone) field("backup", mark.backup);
  if (mark.nand != MarkNand::kNone && mark.backup_check) {
    field("size", std::to_string(mark.backup_check->size));
    char crc[17];
    std::snprintf(crc, sizeof crc, "%016llx", static_cast<unsigned long long>(mark.backup_check->crc64));
    field("crc64", crc);
  }
  return text;
}

std::optional<UnitMark> ParseUnitMark(std::string_view text, std::string* why) {
  if (text.substr(0, kHeader.size()) != kHeader ||
      (text.size() > kHeader.size() && text[kHeader.size()] != ';'))
    return Damaged(why, "not a mark of this program");
  std::map<std::string, std::string, std::less<>> fields;
  size_t at = kHeader.size();
  while (at < text.size()) {
    ++at;  // the ';'
    const size_t end = std::min(text.find(';', at), text.size());
    const std::string_view field = text.substr(at, end - at);
    at = end;
    const size_t equals = field.find('=');
    if (equals == std::string_view::npos) return Damaged(why, "a field without '='");
    std::optional<std::string> value = Unescape(field.substr(equals + 1));
    if (!value) return Damaged(why, "a bad %-escape");
    if (!fields.emplace(std::string(field.substr(0, equals)), std::move(*value)).second)
      return Damaged(why, "a field given twice");
  }
  UnitMark mark;
  for (auto [key, out] : {std::pair{"host", &mark.host}, std::pair{"user", &mark.user},
                          std::pair{"since", &mark.since}, std::pair{"journal", &mark.journal}}) {
    auto it = fields.find(key);
    if (it == fields.end() || it->second.empty()) return Damaged(why, std::string("no ") + key);
    *out = it->second;
  }
  // another program's later fields are passed over
  if (auto it = fields.find("nand"); it != fields.end()) {
    bool known = false;
    for (const NandName& n : kNandNames)
      if (it->second == n.text) mark.nand = n.value, known = true;
    if (!known) return Damaged(why, "an unknown NAND state");
  }
  if (mark.nand == MarkNand::kNone) return mark;
  auto backup = fields.find("backup");
  if (backup == fields.end() || backup->second.empty()) return Damaged(why, "no backup");
  mark.backup = backup->second;
  auto size = fields.find("size");
  auto crc = fields.find("crc64");
  if ((size == fields.end()) != (crc == fields.end())) return Damaged(why, "a size without a CRC-64");
  if (size != fields.end()) {
    NandBackupCheck check;
    if (!ParseNumber(size->second, check.size) || crc->second.size() != 16 ||
        !ParseNumber(crc->second, check.crc64, 16))
      return Damaged(why, "a bad size or CRC-64");
    mark.backup_check = check;
  }
  return mark;
}

FoundMark ReadUnitMark(zelCFWRAPI& rapi) {
  FoundMark found;
  std::vector<uint8_t> data(kMaxMarkBytes);
  uint32_t type = 0;
  uint32_t size = kMaxMarkBytes;
  const long result = rapi.Api().RegQueryValueExW(rapi.ShellKey(), kUnitMarkValue, &type, data.data(), &size);
  if (result == kErrorFileNotFound) return found;
  if (result == 234 /* ERROR_MORE_DATA */) {
    found.unreadable = "more than 16384 bytes";
    return found;
  }
  if (result != 0)
    throw Error(FormatText("Failed to read the unit's update mark Error=%x", static_cast<uint32_t>(result)),
                FailureKind::kNoLink);
  if (type != kRegSz || size % 2 != 0 || size > kMaxMarkBytes) {
    found.unreadable = "not a text value";
    return found;
  }
  std::u16string units;
  for (uint32_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(LoadLe16(&data[i]));
  while (!units.empty() && units.back() == 0) units.pop_back();
  if (units.empty()) return found;  // cleared
  std::string why;
  found.text = Utf16ToUtf8(units);
  found.mark = ParseUnitMark(found.text, &why);
  if (!found.mark) found.unreadable = why;
  return found;
}

namespace {

void WriteMarkText(zelCFWRAPI& rapi, std::string_view text) {
  const std::u16string units = Utf8ToUtf16(text);
  std::vector<uint8_t> data(2 * units.size() + 2, 0);
  for (size_t i = 0; i < units.size(); ++i) StoreLe16(&data[2 * i], units[i]);
  const long result = rapi.Api().RegSetValueExW(rapi.ShellKey(), kUnitMarkValue, kRegSz, data.data(),
                                                static_cast<uint32_t>(data.size()));
  if (result != 0)
    throw Error(FormatText("Failed to write the unit's update mark Error=%x", static_cast<uint32_t>(result)),
                FailureKind::kUnitWrite);
}

}  // namespace

void WriteUnitMark(zelCFWRAPI& rapi, const UnitMark& mark) { WriteMarkText(rapi, FormatUnitMark(mark)); }

void ClearUnitMark(zelCFWRAPI& rapi) { WriteMarkText(rapi, ""); }

}  // namespace zelfw
