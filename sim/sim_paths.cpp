/*
 * Turns a unit path into a host path by walking down from the root one name at a time.
 * SplitUnitPath first reduces the path to plain names, and Resolve then has FindEntry match each
 * against the folder reached so far. FindEntry tries the exact spelling and falls back on a
 * case-folded index of the folder, which IndexOf builds and keeps in folders_. Added and Removed
 * are to be called after the change on disk, so that the kept index stays usable.
 */
#include "sim/sim_paths.h"

#include <sys/stat.h>

#include <optional>
#include <vector>

#include "platform/text/text.h"
#include "sim/sim_errors.h"

namespace zelfw::sim {
namespace {

// Maps one capital to one small letter by a fixed distance: U+0416 goes to U+0436, U+0401 to
// U+0451. The two code points left out, U+00D7 and U+03A2, are not capital letters.
char32_t FoldCodePoint(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;  // Latin-1
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;                // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

bool IsBadNameChar(char c) {
  static constexpr std::string_view kBad = "<>:\"|?*";
  // The cast matters where char is signed: the bytes of non-ASCII UTF-8 letters would be negative
  // and count as control characters.
  return static_cast<unsigned char>(c) < 0x20 || kBad.find(c) != std::string_view::npos;
}

using EntryKind = SimEntryKind;

EntryKind KindOf(const std::filesystem::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return EntryKind::None;
  if (S_ISDIR(st.st_mode)) return EntryKind::Dir;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  return EntryKind::None;  // links, devices and the like are not part of the unit
}

// Splits at '\' and '/', resolving "." and ".." by name. 123 for a bad name.
uint32_t SplitUnitPath(std::string_view path, std::vector<std::string>& parts) {
  while (!path.empty()) {
    size_t sep = path.find_first_of("\\/");
    std::string_view part = path.substr(0, sep);
    path = sep == std::string_view::npos ? std::string_view{} : path.substr(sep + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the top ".." is dropped, so "\a\..\..\b" comes out as "b"; whether "a" exists is not
      // checked.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    for (char c : part)
      if (IsBadNameChar(c)) return kErrorInvalidName;
    parts.emplace_back(part);
  }
  return 0;
}

}  // namespace

std::string FoldNameCase(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char32_t c : Utf8ToCodePoints(name)) AppendUtf8(out, FoldCodePoint(c));
  return out;
}

// The entry of dir named like name: the exact spelling first, else the
// smallest of those whose folded name matches. A unit's folder holds
// thousands of map files, so the folder is listed once and then indexed.
std::optional<SimPaths::Entry> SimPaths::FindEntry(const std::filesystem::path& dir,
                                                   const std::string& name) const {
  if (const EntryKind kind = KindOf(dir / name); kind != EntryKind::None) return Entry{name, kind};
  const FolderIndex& index = IndexOf(dir);
  auto it = index.names.find(FoldNameCase(name));
  // Touched can leave an empty set behind when it removes the last name.
  if (it == index.names.end() || it->second.empty()) return std::nullopt;
  const std::string& found = *it->second.begin();
  return Entry{found, KindOf(dir / found)};
}

SimPaths::FolderIndex& SimPaths::IndexOf(const std::filesystem::path& dir) const {
  struct stat st {};
  // The folder's time is taken before the listing, so that a change made while listing can show as
  // a newer time and make the next lookup list again.
  const bool there = ::lstat(dir.c_str(), &st) == 0;
  FolderIndex& index = folders_[dir.string()];
  if (there && index.inode == st.st_ino && index.mtime.tv_sec == st.st_mtim.tv_sec &&
      index.mtime.tv_nsec == st.st_mtim.tv_nsec)
    return index;
  index = FolderIndex{};
  if (!there) return index;
  index.inode = st.st_ino;
  index.mtime = st.st_mtim;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string candidate = entry.path().filename().string();
    if (KindOf(entry.path()) != EntryKind::None) index.names[FoldNameCase(candidate)].insert(candidate);
  }
  return index;
}

void SimPaths::Touched(const std::filesystem::path& host, bool added) const {
  const std::filesystem::path dir = host.parent_path();
  auto it = folders_.find(dir.string());
  if (it == folders_.end()) return;  // listed when first needed
  FolderIndex& index = it->second;
  std::set<std::string>& names = index.names[FoldNameCase(host.filename().string())];
  if (added)
    names.insert(host.filename().string());
  else
    names.erase(host.filename().string());
  // Takes over the time the folder got from the change just made; with the old one the next
  // IndexOf would list the folder again. The index of a folder that is gone or was replaced is
  // dropped.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || st.st_ino != index.inode) {
    folders_.erase(it);
    return;
  }
  index.mtime = st.st_mtim;
}

void SimPaths::Added(const std::filesystem::path& host) const { Touched(host, true); }
void SimPaths::Removed(const std::filesystem::path& host) const { Touched(host, false); }

UnitPath SimPaths::Resolve(std::string_view unit_path) const {
  UnitPath result;
  std::vector<std::string> parts;
  if ((result.error = SplitUnitPath(unit_path, parts)) != 0) return result;

  result.host = root_;
  result.exists = true;
  result.is_dir = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::optional<Entry> found = FindEntry(result.host, parts[i]);
    if (!found && !last) {
      result.error = kErrorPathNotFound;
      return result;
    }
    // An existing entry contributes its stored spelling, a new one the spelling asked for. With
    // fs/HDD/maps present and no new.map in it, "\hdd\MAPS\new.map" gives rel "HDD/maps/new.map",
    // volume Hdd and exists false.
    const std::string& name = found ? found->name : parts[i];
    result.host /= name;
    result.rel += (result.rel.empty() ? "" : "/") + name;
    EntryKind kind = found ? found->kind : EntryKind::None;
    if (i == 0 && kind == EntryKind::Dir && FoldNameCase(name) == "hdd") result.volume = Volume::Hdd;
    if (!last && kind != EntryKind::Dir) {
      result.error = kErrorPathNotFound;
      return result;
    }
    result.exists = kind != EntryKind::None;
    result.is_dir = kind == EntryKind::Dir;
  }
  return result;
}

}  // namespace zelfw::sim
