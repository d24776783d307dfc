/*
 * Turns journal changes into checksummed text records and back. Writing builds the payload first,
 * because the frame line in front of it states its length and CRC; reading walks the text frame by
 * frame and trusts a payload only after both agree. Entries travel in the compact journal form,
 * whose header is cut off on writing and put back on reading, so FormatJournal and ParseJournal do
 * the real work. A bad end of the text is reported as torn, while a bad record with more text
 * behind it fails the whole read.
 */
#include "device/journal/journal_records.h"

#include <fmt/format.h>

#include <charconv>

#include "platform/formats/crc64/crc64.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

struct KindName {
  JournalChangeKind kind;
  std::string_view name;
};

// These names are the file format: a renamed one makes records already on disk unreadable. Writing
// and reading share the table, so a new kind needs its row here, and also a case in
// CarriesWhatItShould or, if it clears, in IsClearing.
constexpr KindName kKinds[] = {
    {JournalChangeKind::RecordUnitTemps, "temps"},
    {JournalChangeKind::ClearUnitTemp, "-temp"},
    {JournalChangeKind::RecordAside, "aside"},
    {JournalChangeKind::ClearAside, "-aside"},
    {JournalChangeKind::RecordTransaction, "transaction"},
    {JournalChangeKind::RecordTransactionFile, "file"},
    {JournalChangeKind::ClearTransaction, "-transaction"},
    {JournalChangeKind::RecordNand, "nand"},
    {JournalChangeKind::ClearNand, "-nand"},
    {JournalChangeKind::RecordPcKept, "pckept"},
    {JournalChangeKind::ClearPcKept, "-pckept"},
};

std::string_view NameOf(JournalChangeKind kind) {
  for (const KindName& k : kKinds)
    if (k.kind == kind) return k.name;
  // KindOf knows no such name, so a record written with it would not be read back.
  return "?";
}

std::optional<JournalChangeKind> KindOf(std::string_view name) {
  for (const KindName& k : kKinds)
    if (k.name == name) return k.kind;
  return std::nullopt;
}

bool IsClearing(JournalChangeKind kind) {
  return kind == JournalChangeKind::ClearUnitTemp || kind == JournalChangeKind::ClearAside ||
         kind == JournalChangeKind::ClearTransaction || kind == JournalChangeKind::ClearNand ||
         kind == JournalChangeKind::ClearPcKept;
}

// The compact form's first line, which a payload of entries goes without.
const std::string& CompactHeader() {
  // Formatting an empty journal yields just the header; cutting by its length works only while
  // every compact text starts with these same bytes.
  static const std::string header = FormatJournal(JournalEntries{});
  return header;
}

std::string EscapeKey(std::string_view key) {
  std::string out;
  for (char c : key) {
    // A line feed would end the key early, and '%' has to be escaped for the escapes themselves to
    // be readable: "a%b" becomes "a%25b".
    if (c == '%' || c == '\n' || c == '\r' || c == '\t' || c == '@')
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out;
}

std::optional<std::string> UnescapeKey(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    // Both hex digits must be there: "%4" at the end of the text needs three characters and has
    // two, so the key is refused.
    if (i + 3 > text.size()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    // from_chars stops quietly at the first non-digit, so "%4G" is caught only by comparing the
    // end position.
    if (ec != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    // Two digits here and the loop's own step pass over the whole escape.
    i += 2;
  }
  return out;
}

std::string Payload(const JournalChange& change) {
  if (change.kind == JournalChangeKind::ClearNand) return "";
  if (IsClearing(change.kind)) return EscapeKey(change.key) + '\n';
  return FormatJournal(change.entries).substr(CompactHeader().size());
}

// The entries a recording change must carry, and nothing else.
bool CarriesWhatItShould(const JournalChange& c) {
  const JournalEntries& e = c.entries;
  const size_t temps = e.temps.size(), asides = e.asides.size(), transactions = e.transactions.size();
  // Tested once up front, so that the cases below need not each rule out pc_kept.
  if (c.kind != JournalChangeKind::RecordPcKept && !e.pc_kept.empty()) return false;
  switch (c.kind) {
    case JournalChangeKind::RecordPcKept:
      return temps == 0 && asides == 0 && transactions == 0 && !e.nand && e.pc_kept.size() == 1;
    case JournalChangeKind::RecordUnitTemps:
      return temps > 0 && asides == 0 && transactions == 0 && !e.nand;
    case JournalChangeKind::RecordAside:
      return temps == 0 && asides == 1 && transactions == 0 && !e.nand;
    case JournalChangeKind::RecordTransaction:
      // The number of files is left open here, whereas a file record must carry exactly one.
      return temps == 0 && asides == 0 && transactions == 1 && !e.nand;
    case JournalChangeKind::RecordTransactionFile:
      return temps == 0 && asides == 0 && transactions == 1 && e.transactions[0].files.size() == 1 &&
             !e.nand;
    case JournalChangeKind::RecordNand:
      return temps == 0 && asides == 0 && transactions == 0 && e.nand.has_value();
    default:
      return false;
  }
}

// The change in one record's payload; an error text when it holds none.
std::optional<std::string> ReadPayload(JournalChange& change, std::string_view payload) {
  if (change.kind == JournalChangeKind::ClearNand) {
    return payload.empty() ? std::nullopt : std::optional<std::string>("bad -nand record");
  }
  if (IsClearing(change.kind)) {
    // The line feed is part of the payload, so even an empty key takes one byte and an empty
    // payload is an error.
    if (payload.empty() || payload.back() != '\n') return "bad key";
    std::optional<std::string> key = UnescapeKey(payload.substr(0, payload.size() - 1));
    if (!key) return "bad key";
    change.key = std::move(*key);
    return std::nullopt;
  }
  std::string why;
  std::optional<JournalEntries> entries = ParseJournal(CompactHeader() + std::string(payload), &why);
  if (!entries) return "bad entries (" + why + ")";
  change.entries = std::move(*entries);
  if (!CarriesWhatItShould(change)) return "entries do not fit the change";
  return std::nullopt;
}

template <typename T>
std::optional<T> Number(std::string_view text, int base) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text has to be the number: "12x" parses as 12 but ends early, and is refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string FormatJournalRecord(const JournalChange& change) {
  // Clearing the temp "\HDD\a" gives a payload of 7 bytes, six for the path and one for the line
  // feed, and so a frame that starts "@-temp 7 ".
  const std::string payload = Payload(change);
  return fmt::format("@{} {} {:016x}\n", NameOf(change.kind), payload.size(),
                     Crc64We(payload.data(), payload.size())) +
         payload;
}

size_t JournalRecordsStart(std::string_view text) {
  if (!text.empty() && text[0] == '@') return 0;
  size_t at = text.find("\n@");
  // The match is on the line feed, so one is added to land on the '@'.
  return at == std::string_view::npos ? text.size() : at + 1;
}

std::optional<JournalRecords> ParseJournalRecords(std::string_view text, std::string* damage) {
  JournalRecords records;
  size_t at = 0;
  uint32_t number = 0;
  // Only damage goes through here; a torn end still returns the records before it. Records are
  // numbered from 1, and damage may be null.
  auto fail = [&](const std::string& why) -> std::optional<JournalRecords> {
    if (damage) *damage = FormatText("record %u: %s", number, why);
    return std::nullopt;
  };
  while (at < text.size()) {
    ++number;
    std::string_view rest = text.substr(at);
    const size_t eol = rest.find('\n');
    if (eol == std::string_view::npos) {
      // the frame line itself was cut
      records.torn = true;
      break;
    }
    std::string_view frame = rest.substr(0, eol);
    const size_t space1 = frame.find(' ');
    const size_t space2 = space1 == std::string_view::npos ? space1 : frame.find(' ', space1 + 1);
    std::optional<JournalChangeKind> kind;
    std::optional<uint64_t> length, crc;
    if (frame.size() > 1 && frame[0] == '@' && space2 != std::string_view::npos) {
      kind = KindOf(frame.substr(1, space1 - 1));
      length = Number<uint64_t>(frame.substr(space1 + 1, space2 - space1 - 1), 10);
      std::string_view crc_text = frame.substr(space2 + 1);
      // Exactly 16 digits are asked for, so a checksum with digits missing does not pass as a
      // smaller number.
      if (crc_text.size() == 16) crc = Number<uint64_t>(crc_text, 16);
    }
    const size_t payload_at = eol + 1;
    const bool framed = kind && length && crc;
    // An unreadable frame with nothing behind it may be a cut write and counts as torn below; with
    // text behind it, it is damage.
    if (!framed && payload_at < rest.size()) return fail("bad frame");
    // Compared with what is left rather than added to payload_at, so a huge length cannot wrap
    // around.
    if (!framed || *length > rest.size() - payload_at) {
      // the write of the last record did not get through whole
      records.torn = true;
      break;
    }
    std::string_view payload = rest.substr(payload_at, *length);
    if (Crc64We(payload.data(), payload.size()) != *crc) {
      if (payload_at + *length == rest.size()) {
        records.torn = true;
        break;
      }
      return fail("checksum does not match");
    }
    JournalChange change;
    change.kind = *kind;
    // The checksum has matched by now, so contents that make no sense are damage even in the last
    // record.
    if (std::optional<std::string> why = ReadPayload(change, payload)) return fail(*why);
    records.changes.push_back(std::move(change));
    // payload_at counts from the start of this record, not of the text.
    at += payload_at + *length;
    // Moved only after a record has been read in full, so a torn end lies wholly beyond it.
    records.whole_bytes = at;
  }
  return records;
}

}  // namespace zelfw
