// The journal's compact text form: one entry a line, fields separated by a
// tab and escaped, read back strictly (see unit_journal.h for the format).
#include "device/journal/journal_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/output/output.h"

namespace zelfw {
namespace {

constexpr std::string_view kHeader = "zelfwupd-journal 1";

struct Name {
  std::string_view text;
  int value;
};

constexpr Name kTransactionPhases[] = {
    {"preparing", static_cast<int>(TransactionPhase::Preparing)},
    {"installing", static_cast<int>(TransactionPhase::Installing)},
    {"installed", static_cast<int>(TransactionPhase::Installed)},
    {"cleaning", static_cast<int>(TransactionPhase::Cleaning)},
};
constexpr Name kNandPhases[] = {
    {"reading", static_cast<int>(NandPhase::Reading)},
    {"read-complete", static_cast<int>(NandPhase::ReadComplete)},
    {"scanning", static_cast<int>(NandPhase::Scanning)},
    {"formatting", static_cast<int>(NandPhase::Formatting)},
    {"writing", static_cast<int>(NandPhase::Writing)},
};

template <size_t N>
std::string_view NameOf(const Name (&table)[N], int value) {
  for (const Name& n : table)
    if (n.value == value) return n.text;
  return "?";
}
template <size_t N>
std::optional<int> ValueOf(const Name (&table)[N], std::string_view text) {
  for (const Name& n : table)
    if (n.text == text) return n.value;
  return std::nullopt;
}

std::string Escape(std::string_view field) {
  std::string out;
  for (char c : field) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\t': out += "%09"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    if (i + 2 >= field.size()) return std::nullopt;
    int hi = HexDigit(field[i + 1]);
    int lo = HexDigit(field[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

template <typename T>
std::optional<T> Number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint64_t> Hex64(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string Hex64Text(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// Reads one line's fields into entries; an error text when it is not one.
class LineParser {
 public:
  explicit LineParser(JournalEntries& entries) : entries_(entries) {}

  std::optional<std::string> Parse(std::string_view line) {
    std::vector<std::string_view> raw = SplitTabs(line);
    fields_.clear();
    for (std::string_view f : raw) {
      std::optional<std::string> text = Unescape(f);
      if (!text) return "bad escape";
      fields_.push_back(std::move(*text));
    }
    const std::string& kind = fields_[0];
    if (kind == "upload" || kind == "handler") return Temp(kind);
    if (kind == "aside") return Aside();
    if (kind == "transaction") return Transaction();
    if (kind == "file") return File();
    if (kind == "nand") return Nand();
    if (kind == "pckept") return PcKept();
    return "unknown entry";
  }

 private:
  bool Fields(size_t n) const { return fields_.size() == n; }
  static bool UnitPath(const std::string& s) { return !s.empty() && s[0] == '\\'; }

  std::optional<std::string> Temp(const std::string& kind) {
    if (!Fields(2) || !UnitPath(fields_[1])) return "bad " + kind + " entry";
    entries_.temps.push_back(
        {kind == "handler" ? UnitTempKind::Handler : UnitTempKind::Upload, fields_[1]});
    return std::nullopt;
  }

  std::optional<std::string> Aside() {
    std::optional<uint64_t> size = Fields(4) ? Number<uint64_t>(fields_[3]) : std::nullopt;
    if (!size || !UnitPath(fields_[1]) || !UnitPath(fields_[2])) return "bad aside entry";
    entries_.asides.push_back({fields_[1], fields_[2], *size});
    return std::nullopt;
  }

  std::optional<std::string> Transaction() {
    std::optional<int> phase = Fields(3) ? ValueOf(kTransactionPhases, fields_[2]) : std::nullopt;
    if (!phase || fields_[1].empty()) return "bad transaction entry";
    for (const TransactionEntry& t : entries_.transactions)
      if (t.id == fields_[1]) return "transaction listed twice";
    entries_.transactions.push_back({fields_[1], static_cast<TransactionPhase>(*phase), {}});
    return std::nullopt;
  }

  std::optional<std::string> File() {
    if (!Fields(7)) return "bad file entry";
    TransactionFile file{fields_[2], fields_[3], fields_[4], 0, std::nullopt};
    std::optional<uint64_t> new_size = Number<uint64_t>(fields_[5]);
    if (fields_[6] != "-") {
      file.old_size = Number<uint64_t>(fields_[6]);
      if (!file.old_size) return "bad file entry";
    }
    if (!new_size || !UnitPath(file.target) || (!file.new_temp.empty() && !UnitPath(file.new_temp)) ||
        file.aside.empty() == file.old_size.has_value() ||
        (!file.aside.empty() && !UnitPath(file.aside)))
      return "bad file entry";
    file.new_size = *new_size;
    auto t = std::find_if(entries_.transactions.begin(), entries_.transactions.end(),
                          [&](const TransactionEntry& e) { return e.id == fields_[1]; });
    if (t == entries_.transactions.end()) return "file entry without its transaction";
    t->files.push_back(std::move(file));
    return std::nullopt;
  }

  std::optional<std::string> PcKept() {
    std::optional<uint64_t> old_size = Fields(5) ? Number<uint64_t>(fields_[3]) : std::nullopt;
    std::optional<uint64_t> new_size = Fields(5) ? Number<uint64_t>(fields_[4]) : std::nullopt;
    if (!old_size || !new_size || !UnitPath(fields_[1]) || fields_[2].empty())
      return "bad pckept entry";
    entries_.pc_kept.push_back({fields_[1], fields_[2], *old_size, *new_size});
    return std::nullopt;
  }

  std::optional<std::string> Nand() {
    if ((!Fields(6) && !Fields(8)) || entries_.nand) return "bad nand entry";
    std::optional<int> phase = ValueOf(kNandPhases, fields_[1]);
    std::optional<uint32_t> blocks = Number<uint32_t>(fields_[4]);
    std::optional<uint32_t> block_size = Number<uint32_t>(fields_[5]);
    if (!phase || !blocks || !block_size || fields_[2].empty() ||
        (!fields_[3].empty() && !UnitPath(fields_[3])))
      return "bad nand entry";
    std::optional<NandBackupCheck> backup;
    if (Fields(8)) {
      std::optional<uint64_t> size = Number<uint64_t>(fields_[6]);
      std::optional<uint64_t> crc = fields_[7].size() == 16 ? Hex64(fields_[7]) : std::nullopt;
      if (!size || !crc) return "bad nand entry";
      backup = NandBackupCheck{*size, *crc};
    }
    entries_.nand = NandEntry{static_cast<NandPhase>(*phase), fields_[2], fields_[3], *blocks,
                              *block_size, backup};
    return std::nullopt;
  }

  JournalEntries& entries_;
  std::vector<std::string> fields_;
};

std::string Line(std::initializer_list<std::string_view> fields) {
  std::string line;
  bool first = true;
  for (std::string_view f : fields) {
    if (!std::exchange(first, false)) line += '\t';
    line += Escape(f);
  }
  return line + '\n';
}

}  // namespace

std::string FormatJournal(const JournalEntries& entries) {
  std::string text = std::string(kHeader) + '\n';
  for (const UnitTempEntry& t : entries.temps)
    text += Line({t.kind == UnitTempKind::Handler ? "handler" : "upload", t.path});
  for (const AsideEntry& a : entries.asides)
    text += Line({"aside", a.aside, a.target, std::to_string(a.size)});
  for (const TransactionEntry& t : entries.transactions) {
    text += Line({"transaction", t.id, NameOf(kTransactionPhases, static_cast<int>(t.phase))});
    for (const TransactionFile& f : t.files)
      text += Line({"file", t.id, f.target, f.new_temp, f.aside, std::to_string(f.new_size),
                    f.old_size ? std::to_string(*f.old_size) : "-"});
  }
  for (const PcKeptEntry& k : entries.pc_kept)
    text += Line({"pckept", k.target, k.pc_copy, std::to_string(k.old_size), std::to_string(k.new_size)});
  if (const auto& n = entries.nand) {
    const std::string phase(NameOf(kNandPhases, static_cast<int>(n->phase)));
    const std::string blocks = std::to_string(n->blocks);
    const std::string block_size = std::to_string(n->block_size);
    if (n->backup)
      text += Line({"nand", phase, n->backup_path, n->handler_path, blocks, block_size,
                    std::to_string(n->backup->size), Hex64Text(n->backup->crc64)});
    else
      text += Line({"nand", phase, n->backup_path, n->handler_path, blocks, block_size});
  }
  return text;
}

std::optional<JournalEntries> ParseJournal(std::string_view text, std::string* damage) {
  JournalEntries entries;
  LineParser parser(entries);
  size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      // every line is written whole with its line feed: a missing one is a cut
      if (damage) *damage = FormatText("line %u: cut short", static_cast<uint32_t>(line_number));
      return std::nullopt;
    }
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::optional<std::string> error;
    if (line_number == 1) {
      if (line != kHeader) error = "not a journal";
    } else {
      error = parser.Parse(line);
    }
    if (error) {
      if (damage) *damage = FormatText("line %u: %s", static_cast<uint32_t>(line_number), *error);
      return std::nullopt;
    }
  }
  if (line_number == 0) {
    if (damage) *damage = "empty file";
    return std::nullopt;
  }
  return entries;
}

}  // namespace zelfw
