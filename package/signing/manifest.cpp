/*
 * Reads and writes the text manifest that lists files by SHA-256, size and name. ParseManifest
 * splits the text into lines, has ParseEntry check each one after the header, then sorts the
 * entries by name. Find relies on that order, so entries filled in by other means must be sorted
 * before it is called. FormatManifest sorts for itself, so the order of the entries does not
 * change the text.
 */
#include "package/signing/manifest.h"

#include <algorithm>
#include <charconv>

#include "platform/base/error.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

constexpr std::string_view kFirstLine = "zelfwupd-manifest 1";

[[noreturn]] void Damaged(size_t line, std::string_view why) {
  throw Error(FormatText("line %u: %s", static_cast<uint32_t>(line), std::string(why)));
}

// A name as sign writes it: no control characters, no empty part and no
// "..", so that it cannot be read as another file than the one signed.
bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kManifestMaxNameBytes) return false;
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would otherwise
  // be negative and count as control characters.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return false;
  // One leading '/' is skipped, or an absolute name would be refused for an empty first part.
  size_t start = name.front() == '/' ? 1 : 0;
  // With <= the loop also sees the empty part after a trailing '/': for "a/" start becomes 2,
  // equal to the size, and the name is refused.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

ManifestEntry ParseEntry(std::string_view line, size_t number) {
  const size_t hash_end = line.find(' ');
  if (hash_end == std::string_view::npos) Damaged(number, "expected hash, size and name");
  // Only the first two spaces separate fields; the name is all that follows, so it may hold spaces
  // itself.
  const size_t size_end = line.find(' ', hash_end + 1);
  if (size_end == std::string_view::npos) Damaged(number, "expected hash, size and name");
  ManifestEntry entry;
  if (!FromHex(line.substr(0, hash_end), entry.sha256.data(), entry.sha256.size()))
    Damaged(number, "the SHA-256 is not 64 hexadecimal digits");
  const std::string_view size = line.substr(hash_end + 1, size_end - hash_end - 1);
  // from_chars reports overflow through ec and takes no leading space or '+'. The comparison of
  // end refuses trailing characters, as in "12x".
  const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), entry.size);
  if (size.empty() || ec != std::errc() || end != size.data() + size.size())
    Damaged(number, "the size is not a decimal number");
  entry.name = std::string(line.substr(size_end + 1));
  if (!ValidName(entry.name)) Damaged(number, "the file name is not valid");
  return entry;
}

}  // namespace

const ManifestEntry* Manifest::Find(std::string_view name) const {
  // lower_bound stops at the first name not less than the one sought, which may be a different
  // name, hence the check for equality. The pointer returned goes stale when entries changes.
  auto it = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const ManifestEntry& e, std::string_view n) { return e.name < n; });
  return it != entries.end() && it->name == name ? &*it : nullptr;
}

Manifest ParseManifest(std::string_view text) {
  if (text.size() > kManifestMaxBytes) throw Error("the manifest is too large");
  Manifest manifest;
  size_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A text cut off within its last line is refused here. The counter holds finished lines only,
    // hence the + 1.
    if (end == std::string_view::npos) Damaged(number + 1, "the last line does not end");
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (++number == 1) {
      if (line != kFirstLine) Damaged(1, "not a zelfwupd manifest of version 1");
      continue;
    }
    manifest.entries.push_back(ParseEntry(line, number));
  }
  // Empty text never enters the loop, so the missing header is caught here.
  if (number == 0) Damaged(1, "not a zelfwupd manifest of version 1");
  std::stable_sort(manifest.entries.begin(), manifest.entries.end(),
                   [](const ManifestEntry& a, const ManifestEntry& b) { return a.name < b.name; });
  // Sorting has put equal names side by side, so comparing neighbours finds every duplicate: b, a,
  // b becomes a, b, b.
  for (size_t i = 1; i < manifest.entries.size(); ++i)
    if (manifest.entries[i].name == manifest.entries[i - 1].name)
      throw Error(FormatText("%s is listed twice", manifest.entries[i].name));
  return manifest;
}

std::string FormatManifest(const Manifest& manifest) {
  // Sorting pointers leaves the caller's manifest untouched and copies no entries.
  std::vector<const ManifestEntry*> sorted;
  for (const ManifestEntry& e : manifest.entries) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(),
            [](const ManifestEntry* a, const ManifestEntry* b) { return a->name < b->name; });
  std::string text(kFirstLine);
  text += '\n';
  for (const ManifestEntry* e : sorted)
    text += ToHex(e->sha256) + ' ' + std::to_string(e->size) + ' ' + e->name + '\n';
  return text;
}

}  // namespace zelfw
