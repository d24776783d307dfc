/*
 * Turns the text of unit.ini into a SimUnitConfig and back. One table, Keys(), drives both ways:
 * ParseLine looks a key up in it and runs the row's parser, and FormatSimUnitConfig walks it in
 * order and runs the row's formatter. Fault rules for single operations are not in that table;
 * they are found by name through kOpNames and collected in the config's fault list. What a
 * formatter writes has to be text that its parser takes, or a config written to a folder could not
 * be read again.
 */
#include "sim/sim_config.h"
#include "sim/sim_unit.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "platform/base/error.h"
#include "platform/text/text.h"
#include "sim/sim_ini.h"

namespace zelfw::sim {
namespace {

struct OpName {
  SimOp op;
  const char* name;
  const char* win32;
};

// SimOpName uses the operation's number as the index here, so the rows must stand in the order of
// SimOp. A row out of place would write rules under another operation's name.
constexpr OpName kOpNames[kSimOpCount] = {
    {SimOp::CreateFile, "CreateFile", "CreateFileW"},
    {SimOp::ReadFile, "ReadFile", "ReadFile"},
    {SimOp::WriteFile, "WriteFile", "WriteFile"},
    {SimOp::CloseHandle, "CloseHandle", "CloseHandle"},
    {SimOp::GetFileSize, "GetFileSize", "GetFileSize"},
    {SimOp::GetFileAttributes, "GetFileAttributes", "GetFileAttributesW"},
    {SimOp::SetFileAttributes, "SetFileAttributes", "SetFileAttributesW"},
    {SimOp::DeleteFile, "DeleteFile", "DeleteFileW"},
    {SimOp::MoveFile, "MoveFile", "MoveFileW"},
    {SimOp::CreateDirectory, "CreateDirectory", "CreateDirectoryW"},
    {SimOp::GetDiskFreeSpaceEx, "GetDiskFreeSpaceEx", "GetDiskFreeSpaceExW"},
    {SimOp::RegOpenKey, "RegOpenKey", "RegOpenKeyExW"},
    {SimOp::RegQueryValue, "RegQueryValue", "RegQueryValueExW"},
    {SimOp::RegSetValue, "RegSetValue", "RegSetValueExW"},
    {SimOp::RegCloseKey, "RegCloseKey", "RegCloseKey"},
    {SimOp::Invoke, "Invoke", "Invoke"},
};

// Leaves `out` as it was when the text is no number or is above `max`, so a refused value is never
// cut down to 32 bits.
bool ParseU32(std::string_view s, uint32_t& out, uint64_t max = UINT32_MAX) {
  auto v = ParseUnsigned(s);
  if (!v || *v > max) return false;
  out = static_cast<uint32_t>(*v);
  return true;
}

bool ParseBool(std::string_view s, bool& out) {
  static constexpr std::pair<const char*, bool> kWords[] = {
      {"yes", true}, {"true", true}, {"1", true}, {"no", false}, {"false", false}, {"0", false}};
  for (const auto& [word, value] : kWords) {
    if (EqualsIgnoreAsciiCase(s, word)) {
      out = value;
      return true;
    }
  }
  return false;
}

// Takes the digits with or without 0x: both "1F" and "0x1F" give 31. The prefix is stripped first
// so that the limit of four counts digits only, which keeps the value within 16 bits.
bool ParseHexId(std::string_view s, uint16_t& out) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (s.empty() || s.size() > 4) return false;
  auto v = ParseUnsigned("0x" + std::string(s));
  if (!v) return false;
  out = static_cast<uint16_t>(*v);
  return true;
}

// True for an empty text as well, so callers that need at least one character test the length
// themselves.
bool IsAlnum(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

// Empty text gives an empty list, and a comma at the end is let through, as nothing but blanks is
// left after it. On a bad number `out` holds the blocks read before it.
bool ParseBlockList(std::string_view s, std::vector<uint32_t>& out) {
  out.clear();
  while (!Trim(s).empty()) {
    size_t comma = s.find(',');
    uint32_t block = 0;
    if (!ParseU32(s.substr(0, comma), block)) return false;
    out.push_back(block);
    s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
  }
  // The list is kept in ascending order whatever order the text had, and repeats stay: "7,3,7"
  // becomes 3, 7, 7.
  std::sort(out.begin(), out.end());
  return true;
}

std::string FormatBlockList(const std::vector<uint32_t>& blocks) {
  std::string out;
  for (uint32_t b : blocks) out += (out.empty() ? "" : ", ") + std::to_string(b);
  return out;
}

// One key of unit.ini. `parse` returns false for a value it refuses, but may have stored it in the
// config by then; ParseLine throws in that case, so such a config never reaches a caller.
// `comment` is written above the key in the file.
struct KeyDef {
  const char* section;
  const char* key;
  const char* comment;
  std::function<bool(SimUnitConfig&, std::string_view)> parse;
  std::function<std::string(const SimUnitConfig&)> format;
};

// A "[faults]" key naming one remote call, counted from 1; empty: never.
KeyDef CallNumberKey(const char* key, const char* comment, std::optional<uint64_t> SimUnitConfig::*field) {
  // The member pointer is captured by value, so one pair of lambdas serves whichever field the row
  // names.
  return {"faults", key, comment,
          [field](SimUnitConfig& c, std::string_view v) {
            // An unset field is written as an empty value, so empty has to read back as unset and
            // not as an error.
            if (v.empty()) {
              (c.*field).reset();
              return true;
            }
            auto n = ParseUnsigned(v);
            // Calls are counted from 1, so 0 would name no call; a fault that should never happen
            // is written as an empty value.
            if (!n || *n == 0) return false;
            c.*field = *n;
            return true;
          },
          [field](const SimUnitConfig& c) { return c.*field ? std::to_string(*(c.*field)) : std::string(); }};
}

// A "[link]" rate in bytes per second (suffix K, M or G); empty: the preset's.
KeyDef OptionalLinkKey(const char* key, const char* comment, std::optional<uint64_t> SimLinkConfig::*field) {
  // The value is written back as plain bytes: "2M" in the file comes out as 2097152. An empty
  // value stays empty, so a rate left to the preset is not turned into a fixed one by writing the
  // file.
  return {"link", key, comment,
          [field](SimUnitConfig& c, std::string_view v) {
            if (v.empty()) {
              (c.link.*field).reset();
              return true;
            }
            auto n = ParseSize(v);
            // A rate of 0 is refused; leaving the value empty is the way to have no rate of one's
            // own.
            if (!n || *n == 0) return false;
            c.link.*field = *n;
            return true;
          },
          [field](const SimUnitConfig& c) { return c.link.*field ? std::to_string(*(c.link.*field)) : std::string(); }};
}

const std::vector<KeyDef>& Keys() {
  using C = SimUnitConfig;
  using V = std::string_view;
  // Built once, at the first call. The rows of one section must stay together, since
  // FormatSimUnitConfig starts a new header whenever the section changes, and the "faults" rows
  // must stay last, since it adds the operations' rules after the table under whatever header came
  // last.
  static const std::vector<KeyDef> keys = {
      {"unit", "model", "four-character model code",
       [](C& c, V v) { c.model = v; return v.size() == 4 && IsAlnum(v); },
       [](const C& c) { return c.model; }},
      {"unit", "serial", "USB serial number; its first four characters are the model code",
       [](C& c, V v) { c.serial = v; return !v.empty() && v.size() <= 64 && IsAlnum(v); },
       [](const C& c) { return c.serial; }},
      {"unit", "vendor_id", "USB vendor id, four hexadecimal digits",
       [](C& c, V v) { return ParseHexId(v, c.vendor_id); },
       [](const C& c) { return fmt::format("{:04x}", c.vendor_id); }},
      {"unit", "product_id", "USB product id, four hexadecimal digits",
       [](C& c, V v) { return ParseHexId(v, c.product_id); },
       [](const C& c) { return fmt::format("{:04x}", c.product_id); }},
      {"volumes", "root_size", "bytes of the object store \"\\\" (suffix K, M or G allowed)",
       [](C& c, V v) { auto s = ParseSize(v); if (s) c.root_size = *s; return s.has_value(); },
       [](const C& c) { return std::to_string(c.root_size); }},
      {"volumes", "hdd_size", "bytes of the storage volume \"\\HDD\"",
       [](C& c, V v) { auto s = ParseSize(v); if (s) c.hdd_size = *s; return s.has_value(); },
       [](const C& c) { return std::to_string(c.hdd_size); }},
      {"nand", "blocks", "block count N of nand.img",
       [](C& c, V v) { return ParseU32(v, c.nand_blocks); },
       [](const C& c) { return std::to_string(c.nand_blocks); }},
      {"nand", "block_size", "bytes per block S (at most 16M)",
       [](C& c, V v) { return ParseU32(v, c.nand_block_size, 16u << 20); },
       [](const C& c) { return std::to_string(c.nand_block_size); }},
      {"nand", "scan_polls", "state polls a scan stays pending (997)",
       [](C& c, V v) { return ParseU32(v, c.scan_polls); },
       [](const C& c) { return std::to_string(c.scan_polls); }},
      {"nand", "format_polls", "state polls a format stays pending (997)",
       [](C& c, V v) { return ParseU32(v, c.format_polls); },
       [](const C& c) { return std::to_string(c.format_polls); }},
      {"nand", "bad_blocks", "comma-separated block numbers that make the scan fail",
       [](C& c, V v) { return ParseBlockList(v, c.bad_blocks); },
       [](const C& c) { return FormatBlockList(c.bad_blocks); }},
      {"nand", "scan_fail_status", "status word of a scan that meets a bad block",
       [](C& c, V v) { return ParseU32(v, c.scan_fail_status) && c.scan_fail_status != 0 && c.scan_fail_status != 997; },
       [](const C& c) { return std::to_string(c.scan_fail_status); }},
      {"nand", "format_status", "final status word of a format (0: success)",
       [](C& c, V v) { return ParseU32(v, c.format_status) && c.format_status != 997; },
       [](const C& c) { return std::to_string(c.format_status); }},
      {"link", "failed_connects", "OpenConnection calls that fail before the link comes up",
       [](C& c, V v) { return ParseU32(v, c.failed_connects); },
       [](const C& c) { return std::to_string(c.failed_connects); }},
      {"link", "shell_polls", "reads of Mode answered 1 before the shell confirms 3; never: no confirmation",
       [](C& c, V v) {
         // The word is tried before the number, and the formatter writes it back for kShellNever,
         // so the special value is not shown as a count.
         if (EqualsIgnoreAsciiCase(v, "never")) {
           c.shell_polls = kShellNever;
           return true;
         }
         // The highest 32-bit number is refused here, which makes 4294967294 the largest count of
         // polls.
         return ParseU32(v, c.shell_polls, UINT32_MAX - 1);
       },
       [](const C& c) { return c.shell_polls == kShellNever ? std::string("never") : std::to_string(c.shell_polls); }},
      {"link", "shell_key", "whether the shell key exists in the registry (checked at creation and open)",
       [](C& c, V v) { return ParseBool(v, c.shell_key); },
       [](const C& c) { return std::string(c.shell_key ? "yes" : "no"); }},
      {"link", "preset", "the link's speed: none (costs no time), usb2-storage or slow-device",
       [](C& c, V v) { c.link.preset = v; return LinkPresetFigures(v).has_value(); },
       [](const C& c) { return c.link.preset; }},
      OptionalLinkKey("write_rate", "bytes per second written to the unit (empty: the preset's)",
                      &SimLinkConfig::write_bytes_per_s),
      OptionalLinkKey("read_rate", "bytes per second read from the unit (empty: the preset's)",
                      &SimLinkConfig::read_bytes_per_s),
      {"link", "call_latency_us", "microseconds of every remote call's round trip (empty: the preset's)",
       [](C& c, V v) {
         // Empty and 0 differ here: empty takes the preset's latency, while 0 is stored as a
         // latency of its own.
         if (v.empty()) { c.link.call_latency_us.reset(); return true; }
         uint32_t us = 0;
         if (!ParseU32(v, us)) return false;
         c.link.call_latency_us = us;
         return true;
       },
       [](const C& c) { return c.link.call_latency_us ? std::to_string(*c.link.call_latency_us) : std::string(); }},
      {"link", "jitter", "percent by which each call's time varies at random, 0 to 100",
       [](C& c, V v) { return ParseU32(v, c.link.jitter_percent, 100); },
       [](const C& c) { return std::to_string(c.link.jitter_percent); }},
      {"link", "stall_every", "a call stalls with a chance of 1 in this many (0: never)",
       [](C& c, V v) { return ParseU32(v, c.link.stall_every); },
       [](const C& c) { return std::to_string(c.link.stall_every); }},
      {"link", "stall_ms", "milliseconds a stalled call waits",
       [](C& c, V v) { return ParseU32(v, c.link.stall_ms); },
       [](const C& c) { return std::to_string(c.link.stall_ms); }},
      {"link", "seed", "seed of the jitter and the stalls",
       [](C& c, V v) { auto n = ParseUnsigned(v); if (n) c.link.seed = *n; return n.has_value(); },
       [](const C& c) { return std::to_string(c.link.seed); }},
      {"faults", "drop_link_after_bytes", "the link drops once this many bytes were written (empty: never)",
       [](C& c, V v) {
         if (v.empty()) { c.drop_link_after_bytes.reset(); return true; }
         // ParseSize gives no value for bad text, which would look like "never" in the field; the
         // return below is what reports it as an error.
         c.drop_link_after_bytes = ParseSize(v);
         return c.drop_link_after_bytes.has_value();
       },
       [](const C& c) { return c.drop_link_after_bytes ? std::to_string(*c.drop_link_after_bytes) : std::string(); }},
      CallNumberKey("drop_link_at_call", "the cable is pulled at this remote call (empty: never)",
                    &C::drop_link_at_call),
      CallNumberKey("kill_at_call", "the program is killed at this remote call (empty: never)", &C::kill_at_call),
      CallNumberKey("pause_at_call",
                    "at this remote call the program writes \"paused\" in the unit's folder and waits until "
                    "something is written into the FIFO \"resume\" there (no FIFO: no wait; empty: never)",
                    &C::pause_at_call),
      {"faults", "corrupt_upload", "flip the first byte of every file written in \"\\\" (CRC checks fail)",
       [](C& c, V v) { return ParseBool(v, c.corrupt_upload); },
       [](const C& c) { return std::string(c.corrupt_upload ? "yes" : "no"); }},
      {"faults", "corrupt_writes",
       "flip the first byte of these files written anywhere, counted from the unit's opening (\"2, 3\": the second and third)",
       [](C& c, V v) { return ParseBlockList(v, c.corrupt_writes); },
       [](const C& c) { return FormatBlockList(c.corrupt_writes); }},
  };
  return keys;
}

// "N" or "N:code", several separated by commas.
bool ParseFaultRules(std::optional<SimOp> op, std::string_view v, std::vector<FaultRule>& out) {
  while (!Trim(v).empty()) {
    size_t comma = v.find(',');
    std::string_view item = Trim(v.substr(0, comma));
    // Moves on to the text after the comma before the item is read; the item is a view of its own
    // and is not affected.
    v = comma == std::string_view::npos ? std::string_view{} : v.substr(comma + 1);
    FaultRule rule{op};
    size_t colon = item.find(':');
    // Without a colon the position is npos, so the whole item is taken as the call's number.
    auto nth = ParseUnsigned(item.substr(0, colon));
    if (!nth || *nth == 0) return false;
    rule.nth = *nth;
    if (colon != std::string_view::npos && !ParseU32(item.substr(colon + 1), rule.error)) return false;
    // Code 0 means success in Win32, so a rule carrying it would name no failure.
    if (rule.error == 0) return false;
    out.push_back(rule);
  }
  return true;
}

// The code is always written out, also where the file left it to the default, so the rule reads
// back the same if that default changes.
std::string FormatFaultRules(const SimUnitConfig& c, std::optional<SimOp> op) {
  std::string out;
  // Two empty optionals are equal, and an empty one never equals a set one. So an empty `op` picks
  // just the "any" rules, and a named operation never picks them.
  for (const FaultRule& r : c.faults)
    if (r.op == op) out += (out.empty() ? "" : ", ") + fmt::format("{}:{}", r.nth, r.error);
  return out;
}

// A key given twice in the table's part takes the later value, while rules for an operation given
// twice add up.
void ParseLine(SimUnitConfig& config, const std::string& section, const IniLine& line,
               const std::string& file_name) {
  auto kv = SplitKeyValue(line.text);
  if (!kv) ThrowAtLine(file_name, line.number, "expected key = value");
  const auto& [key, value] = *kv;
  // The table comes first, so that "[faults]" keys such as kill_at_call are taken as settings
  // before the rest are looked up as operation names.
  for (const KeyDef& def : Keys()) {
    if (EqualsIgnoreAsciiCase(section, def.section) && EqualsIgnoreAsciiCase(key, def.key)) {
      if (!def.parse(config, value)) ThrowAtLine(file_name, line.number, "bad value for " + key + ": " + value);
      return;
    }
  }
  if (EqualsIgnoreAsciiCase(section, "faults")) {
    // Stays empty for "any", which marks a rule that counts remote calls of every kind.
    std::optional<SimOp> op;
    if (!EqualsIgnoreAsciiCase(key, "any")) {
      op = SimOpFromName(key);
      if (!op) ThrowAtLine(file_name, line.number, "unknown operation " + key);
    }
    if (!ParseFaultRules(op, value, config.faults))
      ThrowAtLine(file_name, line.number, "bad fault " + value + " (expected N or N:code)");
    return;
  }
  ThrowAtLine(file_name, line.number, "unknown key " + key + " in [" + section + "]");
}

}  // namespace

// Reads a number of bytes with an optional suffix in powers of 1024: "64K" gives 65536. Gives no
// value for bad text or for a size beyond 64 bits.
std::optional<uint64_t> ParseSize(std::string_view s) {
  s = Trim(s);
  uint64_t scale = 1;
  if (!s.empty()) {
    switch (s.back()) {
      case 'K': case 'k': scale = 1ull << 10; break;
      case 'M': case 'm': scale = 1ull << 20; break;
      case 'G': case 'g': scale = 1ull << 30; break;
      default: break;
    }
    // A scale of 1 means that no suffix was found, and then the last character belongs to the
    // number.
    if (scale != 1) s.remove_suffix(1);
  }
  auto v = ParseUnsigned(s);
  // Divides the limit instead of multiplying first, as the product could wrap unnoticed. With G
  // the largest number taken is 17179869183.
  if (!v || *v > UINT64_MAX / scale) return std::nullopt;
  return *v * scale;
}


const char* SimOpName(SimOp op) { return kOpNames[static_cast<size_t>(op)].name; }

// Takes the short or the Win32 name in any letter case, so "createfile" and "CreateFileW" mean the
// same operation. Writing the config back uses the short name.
std::optional<SimOp> SimOpFromName(std::string_view name) {
  for (const OpName& n : kOpNames)
    if (EqualsIgnoreAsciiCase(name, n.name) || EqualsIgnoreAsciiCase(name, n.win32)) return n.op;
  return std::nullopt;
}

SimUnitConfig ParseSimUnitConfig(std::string_view text, const std::string& file_name) {
  SimUnitConfig config;
  // ParseLine only appends rules, so the list has to start empty for the result to hold the text's
  // rules and no others. Keys that the text leaves out keep the defaults of SimUnitConfig.
  config.faults.clear();
  for (const IniSection& section : ParseIniSections(text, file_name)) {
    // Section number 0 stands for what comes before the first header; it may be there, but may
    // hold no lines.
    if (section.number == 0 && !section.lines.empty())
      ThrowAtLine(file_name, section.lines.front().number, "key outside a section");
    bool known = section.number == 0 || EqualsIgnoreAsciiCase(section.name, "faults");
    for (const KeyDef& def : Keys()) known = known || EqualsIgnoreAsciiCase(section.name, def.section);
    // Refused even when the section is empty, so a misspelt header is reported at its own line and
    // not at the first key below it.
    if (!known) ThrowAtLine(file_name, section.number, "unknown section [" + section.name + "]");
    for (const IniLine& line : section.lines) ParseLine(config, section.name, line, file_name);
  }
  return config;
}

// Writes every key of the table, set or not, so the file also shows what can be changed. Rules
// come out grouped by operation with "any" last; their order within one operation is kept, their
// order across operations is not.
std::string FormatSimUnitConfig(const SimUnitConfig& config) {
  std::string out = "; A simulated unit. Every key is described in sim/README.md.\n";
  std::string section;
  for (const KeyDef& def : Keys()) {
    if (section != def.section) {
      section = def.section;
      out += "\n[" + section + "]\n";
    }
    out += fmt::format("; {}\n{} = {}\n", def.comment, def.key, def.format(config));
  }
  out += "; <Operation> = N[:code], ...  fails the Nth call of that operation with code (default 31)\n";
  out += "; any = N[:code], ...          fails the Nth remote call of any kind\n";
  // These lines belong to "[faults]" only because that is the last header the table wrote.
  // Operations without rules get no line.
  for (const OpName& n : kOpNames) {
    std::string rules = FormatFaultRules(config, n.op);
    if (!rules.empty()) out += fmt::format("{} = {}\n", n.name, rules);
  }
  std::string any = FormatFaultRules(config, std::nullopt);
  if (!any.empty()) out += "any = " + any + "\n";
  return out;
}

std::filesystem::path SimConfigPath(const std::filesystem::path& folder) { return folder / "unit.ini"; }

SimUnitConfig ReadSimUnitConfig(const std::filesystem::path& folder) {
  auto text = ReadSmallFile(SimConfigPath(folder));
  // A folder counts as a simulated unit by its unit.ini, so the error names the folder and not the
  // file.
  if (!text) throw Error("Not a simulated unit: " + folder.string());
  return ParseSimUnitConfig(*text, SimConfigPath(folder).string());
}

// The text is made from the config alone: comments or an order of keys that someone put into
// unit.ini by hand are lost here.
void WriteSimUnitConfig(const std::filesystem::path& folder, const SimUnitConfig& config) {
  WriteFileAtomically(SimConfigPath(folder), FormatSimUnitConfig(config));
}

}  // namespace zelfw::sim
