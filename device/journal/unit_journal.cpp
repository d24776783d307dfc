#include "device/journal/unit_journal.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "device/journal/journal_records.h"
#include "platform/base/error.h"
#include "platform/base/undo_guard.h"
#include "platform/io/file_io.h"
#include "platform/io/own_files.h"
#include "platform/io/unique_fd.h"
#include "platform/output/output.h"
#include "platform/output/pc_file_error.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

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

// Names the file and the system's message: a full disk reads as one. A
// write that stored nothing without an error is a full disk too.
[[noreturn]] void WriteFailed(const fs::path& file, int error) {
  throw Error(PcFileNotWrittenText(file.string(), PcWriteErrorMessage(error)), FailureKind::kPcFile);
}

// A state file or folder that was not used: the system's refusal names the
// journal, as every failure to write it does; one that is not the
// program's own is named itself.
[[noreturn]] void NotUsed(const fs::path& file, const OwnCheck& check) {
  if (check.fault == OwnFault::kSystem) WriteFailed(file, check.error);
  throw Error(OwnRefusalText(check), FailureKind::kPcFileRefused);
}

// Replaces file with text so that either the old or the new journal
// survives a crash at any point: temporary file, fsync, rename, fsync of the
// folder. The folder and the temporary are the program's own: a link
// planted under either name is never written through.
void ReplaceDurably(const fs::path& file, const std::string& text) {
  if (OwnCheck folder = MakeOwnFolder(file.parent_path()); !folder) NotUsed(file, folder);
  // one name per process: two programs never write into each other's temporary
  const fs::path temp = fs::path(file).concat(".new." + std::to_string(::getpid()));
  // a leftover of an earlier process with this id goes (unlinking never follows a link)
  ::unlink(temp.c_str());
  OwnCheck check;
  UniqueFd fd = OpenOwnFile(temp, O_WRONLY | O_CREAT | O_EXCL, &check);
  if (!fd) NotUsed(file, check);
  UndoGuard remove_temp([&temp] { ::unlink(temp.c_str()); });
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) WriteFailed(file, errno);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || !fd.Close()) WriteFailed(file, errno);
  if (std::rename(temp.c_str(), file.c_str()) != 0) WriteFailed(file, errno);
  remove_temp.Commit();
}

// Adds one record at the end of file and, when sync, makes it durable: one
// write and one fdatasync. A cut record left by a crash is cut off first (at
// whole_bytes), so that the new one follows the last whole record.
void Append(const fs::path& file, const std::string& record, std::optional<size_t> whole_bytes,
            bool sync) {
  OwnCheck check;
  UniqueFd fd = OpenOwnFile(file, O_WRONLY | O_APPEND, &check);
  if (!fd) NotUsed(file, check);
  if (whole_bytes && ::ftruncate(fd.get(), static_cast<off_t>(*whole_bytes)) != 0) WriteFailed(file, errno);
  size_t done = 0;
  while (done < record.size()) {
    ssize_t n = ::write(fd.get(), record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) WriteFailed(file, errno);
    done += static_cast<size_t>(n);
  }
  if ((sync && ::fdatasync(fd.get()) != 0) || !fd.Close()) WriteFailed(file, errno);
}

// A clear of an upload or aside entry is made after its path left the unit
// (deleted or moved away); it need not be durable before the next change.
// Lost to a power cut, it leaves recovery a path to delete or move back that
// is no longer there, which recovery takes as done. Nothing brings a path
// back to the unit before a later record is written (each item records its
// upload or its set-aside first), and that record's fdatasync makes this one
// durable too, as the compaction at the end does.
bool NeedsOwnSync(JournalChangeKind kind) {
  return kind != JournalChangeKind::ClearUnitTemp && kind != JournalChangeKind::ClearAside;
}

void RemoveDurably(const fs::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) WriteFailed(file, errno);
}

void SyncJournalFolder(const fs::path& file) {
  int dfd = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) WriteFailed(file, errno);
  bool ok = ::fsync(dfd) == 0;
  int error = errno;
  ::close(dfd);
  if (!ok) WriteFailed(file, error);
}

std::atomic<UnitJournal*> g_current{nullptr};

}  // namespace

bool ReadJournalFile(const fs::path& file, std::string& text, std::optional<std::string>& damage) {
  OwnCheck check;
  UniqueFd fd = OpenOwnFile(file, O_RDONLY, &check);
  if (!fd) {
    // no file, no journal; one that is not the program's own is never read
    // (nor later written through): the refusal is its damage
    if (check.fault != OwnFault::kSystem || (check.error != ENOENT && check.error != ENOTDIR))
      damage = check.fault == OwnFault::kSystem ? std::string("cannot be read") : OwnRefusalText(check);
    return false;
  }
  if (!ReadToEnd(fd.get(), text)) {
    damage = "cannot be read";
    return false;
  }
  return true;
}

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

fs::path JournalFolder() {
  // the base directory rules: a relative XDG_STATE_HOME is no setting at
  // all, so the folder never depends on where the program was started
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return fs::path(state) / "zelfwupd";
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env == '/') {
    home = env;
  } else if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir && *user->pw_dir == '/') {
    // started without HOME (a service, a bare environment): the user database says
    home = user->pw_dir;
  }
  if (home.empty())
    throw Error(FormatText(LoadLanguageString(text_id::kNoStateFolder), static_cast<uint32_t>(::geteuid())), FailureKind::kPcFile);
  return fs::path(home) / ".local" / "state" / "zelfwupd";
}

fs::path JournalPathForSerial(std::string_view serial) {
  bool plain = !serial.empty() && std::all_of(serial.begin(), serial.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  if (!plain) throw Error(FormatText("Unit serial number not usable for its journal: %ls", std::string(serial)),
                      FailureKind::kUnitSerialUnusable);
  return JournalFolder() / (std::string(serial) + ".journal");
}

UnitJournal::UnitJournal(fs::path file) : file_(std::move(file)) {
  std::string text;
  if (!ReadJournalFile(file_, text, damage_)) return;
  on_disk_ = true;
  // the compact form, then the records appended since it was written
  const size_t records_at = JournalRecordsStart(text);
  std::string why;
  std::optional<JournalEntries> compact = ParseJournal(std::string_view(text).substr(0, records_at), &why);
  if (!compact) {
    damage_ = std::move(why);
    return;
  }
  entries_ = std::move(*compact);
  for (const UnitTempEntry& t : entries_.temps) temp_paths_.insert(t.path);
  for (const TransactionEntry& t : entries_.transactions) IndexTransactionFiles(t);
  std::optional<JournalRecords> records =
      ParseJournalRecords(std::string_view(text).substr(records_at), &why);
  if (!records) {
    entries_ = {};
    temp_paths_.clear();
    file_index_.clear();
    damage_ = std::move(why);
    return;
  }
  replaying_ = true;
  UndoGuard replayed([this] { replaying_ = false; });
  for (const JournalChange& change : records->changes) Apply(change);
  if (records->torn) whole_bytes_ = records_at + records->whole_bytes;
}

UnitJournal::UnitJournal(UnitJournal&& other) noexcept
    : file_(std::move(other.file_)),
      entries_(std::move(other.entries_)),
      temp_paths_(std::move(other.temp_paths_)),
      file_index_(std::move(other.file_index_)),
      damage_(std::move(other.damage_)),
      on_disk_(other.on_disk_),
      whole_bytes_(other.whole_bytes_),
      appended_(std::exchange(other.appended_, 0)),
      change_hook_(std::move(other.change_hook_)) {}

UnitJournal::~UnitJournal() {
  try {
    Compact();
  } catch (const std::exception&) {
    // the records stand as they are: the next reading replays them
  }
}

void UnitJournal::Compact() {
  if (damage_ || appended_ == 0) return;
  if (entries_.empty()) {
    RemoveDurably(file_);
    on_disk_ = false;
  } else {
    ReplaceDurably(file_, FormatJournal(entries_));
  }
  SyncJournalFolder(file_);
  appended_ = 0;
  whole_bytes_.reset();
}

void UnitJournal::Apply(const JournalChange& change) {
  const JournalEntries& e = change.entries;
  switch (change.kind) {
    case JournalChangeKind::RecordUnitTemps:
      for (const UnitTempEntry& t : e.temps) RecordUnitTemps(t.kind, {t.path});
      break;
    case JournalChangeKind::ClearUnitTemp: ClearUnitTemp(change.key); break;
    case JournalChangeKind::RecordAside: RecordAside(e.asides.front()); break;
    case JournalChangeKind::ClearAside: ClearAside(change.key); break;
    case JournalChangeKind::RecordTransaction: {
      const TransactionEntry& t = e.transactions.front();
      RecordTransaction(t.id, t.phase, t.files);
      break;
    }
    case JournalChangeKind::RecordTransactionFile: {
      const TransactionEntry& t = e.transactions.front();
      RecordTransactionFile(t.id, t.phase, t.files.front());
      break;
    }
    case JournalChangeKind::ClearTransaction: ClearTransaction(change.key); break;
    case JournalChangeKind::RecordNand: RecordNand(*e.nand); break;
    case JournalChangeKind::ClearNand: ClearNand(); break;
    case JournalChangeKind::RecordPcKept: RecordPcKept(e.pc_kept.front()); break;
    case JournalChangeKind::ClearPcKept: ClearPcKept(change.key); break;
  }
}

// Called after entries_ took the change: the change is made durable before
// the caller touches the unit. While the journal is read back, the changes
// come from the file and nothing is written.
void UnitJournal::Save(const JournalChange& change) {
  if (replaying_) return;
  if (damage_)
    throw Error(FormatText("The unit's journal %ls is damaged (%ls)", file_.string(), *damage_), FailureKind::kJournalDamaged);
  const bool nand_changed = change.kind == JournalChangeKind::RecordNand || change.kind == JournalChangeKind::ClearNand;
  if (change_hook_) {
    try {
      change_hook_(true, nand_changed);
    } catch (...) {
      // the change is neither recorded nor made: the entries go back to
      // what the file holds, so that no later compaction writes it
      ReloadEntries();
      throw;
    }
  }
  if (entries_.empty()) {
    // no entries, no file
    RemoveDurably(file_);
    SyncJournalFolder(file_);
    on_disk_ = false;
    appended_ = 0;
    whole_bytes_.reset();
  } else if (!on_disk_) {
    ReplaceDurably(file_, FormatJournal(entries_));
    SyncJournalFolder(file_);
    on_disk_ = true;
  } else {
    Append(file_, FormatJournalRecord(change), whole_bytes_, NeedsOwnSync(change.kind));
    whole_bytes_.reset();
    ++appended_;
  }
  if (change_hook_) change_hook_(false, nand_changed);
}

void UnitJournal::ReloadEntries() {
  UnitJournal read(file_);
  entries_ = std::move(read.entries_);
  temp_paths_ = std::move(read.temp_paths_);
  file_index_ = std::move(read.file_index_);
  damage_ = std::move(read.damage_);
  on_disk_ = read.on_disk_;
  whole_bytes_ = read.whole_bytes_;
}

void UnitJournal::RecordUnitTemp(UnitTempKind kind, const std::string& path) {
  RecordUnitTemps(kind, {path});
}

void UnitJournal::RecordUnitTemps(UnitTempKind kind, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  JournalChange change{JournalChangeKind::RecordUnitTemps, {}, {}};
  for (const std::string& path : paths) {
    entries_.temps.push_back({kind, path});
    temp_paths_.insert(path);
    change.entries.temps.push_back({kind, path});
  }
  Save(change);
}

bool UnitJournal::EraseUnitTemp(const std::string& path) {
  // most paths asked for hold no entry (every name a move frees is asked
  // for): those are answered without going through the list
  auto held = temp_paths_.find(path);
  if (held == temp_paths_.end()) return false;
  temp_paths_.erase(path);
  std::erase_if(entries_.temps, [&](const UnitTempEntry& t) { return t.path == path; });
  return true;
}

void UnitJournal::ClearUnitTemp(const std::string& path) {
  if (EraseUnitTemp(path)) Save({JournalChangeKind::ClearUnitTemp, {}, path});
}

void UnitJournal::RecordAside(const AsideEntry& aside) {
  entries_.asides.push_back(aside);
  JournalChange change{JournalChangeKind::RecordAside, {}, {}};
  change.entries.asides.push_back(aside);
  Save(change);
}

void UnitJournal::ClearAside(const std::string& aside_path) {
  if (std::erase_if(entries_.asides, [&](const AsideEntry& a) { return a.aside == aside_path; }) == 0)
    return;
  Save({JournalChangeKind::ClearAside, {}, aside_path});
}

void UnitJournal::RecordTransaction(const std::string& id, TransactionPhase phase,
                                    std::vector<TransactionFile> files) {
  auto t = std::find_if(entries_.transactions.begin(), entries_.transactions.end(),
                        [&](const TransactionEntry& e) { return e.id == id; });
  JournalChange change{JournalChangeKind::RecordTransaction, {}, {}};
  change.entries.transactions.push_back({id, phase, files});
  if (t == entries_.transactions.end()) {
    entries_.transactions.push_back({id, phase, std::move(files)});
    t = entries_.transactions.end() - 1;
  } else {
    *t = {id, phase, std::move(files)};
  }
  IndexTransactionFiles(*t);
  Save(change);
}

void UnitJournal::RecordTransactionFile(const std::string& id, TransactionPhase phase,
                                        const TransactionFile& file) {
  auto t = std::find_if(entries_.transactions.begin(), entries_.transactions.end(),
                        [&](const TransactionEntry& e) { return e.id == id; });
  if (t == entries_.transactions.end()) {
    entries_.transactions.push_back({id, phase, {file}});
    IndexTransactionFiles(entries_.transactions.back());
  } else {
    t->phase = phase;
    // one record per move, in order: two children of one target chain, each
    // keeping the version before it (only a repeat of the same record is one)
    if (!HoldsTransactionFile(*t, file)) {
      file_index_[id].emplace(file.target, t->files.size());
      t->files.push_back(file);
    }
  }
  // the transaction's record of the move now answers for its new version's
  // temporary name (recovery deletes it with the move's roll-back or
  // clean-up), so that name's own entry goes in the same record
  if (!file.new_temp.empty()) EraseUnitTemp(file.new_temp);
  JournalChange change{JournalChangeKind::RecordTransactionFile, {}, {}};
  change.entries.transactions.push_back({id, phase, {file}});
  Save(change);
}

void UnitJournal::IndexTransactionFiles(const TransactionEntry& transaction) {
  auto& index = file_index_[transaction.id];
  index.clear();
  for (size_t i = 0; i < transaction.files.size(); ++i) index.emplace(transaction.files[i].target, i);
}

bool UnitJournal::HoldsTransactionFile(const TransactionEntry& transaction,
                                       const TransactionFile& file) const {
  auto index = file_index_.find(transaction.id);
  if (index == file_index_.end()) return false;
  auto [first, last] = index->second.equal_range(file.target);
  return std::any_of(first, last, [&](const auto& at) { return transaction.files[at.second] == file; });
}

void UnitJournal::ClearTransaction(const std::string& id) {
  file_index_.erase(id);
  std::erase_if(entries_.transactions, [&](const TransactionEntry& t) { return t.id == id; });
  Save({JournalChangeKind::ClearTransaction, {}, id});
}

void UnitJournal::RecordPcKept(const PcKeptEntry& kept) {
  entries_.pc_kept.push_back(kept);
  JournalChange change{JournalChangeKind::RecordPcKept, {}, {}};
  change.entries.pc_kept.push_back(kept);
  Save(change);
}

void UnitJournal::ClearPcKept(const std::string& target) {
  if (std::erase_if(entries_.pc_kept, [&](const PcKeptEntry& k) { return k.target == target; }) == 0)
    return;
  Save({JournalChangeKind::ClearPcKept, {}, target});
}

void UnitJournal::RecordNand(const NandEntry& nand) {
  entries_.nand = nand;
  JournalChange change{JournalChangeKind::RecordNand, {}, {}};
  change.entries.nand = nand;
  Save(change);
}

void UnitJournal::ClearNand() {
  entries_.nand.reset();
  Save({JournalChangeKind::ClearNand, {}, {}});
}

void SetCurrentJournal(UnitJournal* journal) { g_current.store(journal); }
UnitJournal* CurrentJournal() { return g_current.load(); }

}  // namespace zelfw
