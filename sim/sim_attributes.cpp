/*
 * Keeps a map from path to attribute bits in memory and mirrors it in a text file. The constructor
 * loads the file, and each call that changes the map rewrites the whole file through Save. A path
 * without bits has no need of an entry, since Get answers 0 for it.
 */
#include "sim/sim_attributes.h"

#include <fmt/format.h>

#include "sim/sim_ini.h"

namespace zelfw::sim {

// One line per entry: eight hexadecimal digits, a space, the path below fs/.
SimAttributes::SimAttributes(std::filesystem::path file) : file_(std::move(file)) {
  auto text = ReadSmallFile(file_);
  if (!text) return;
  std::string_view rest = *text;
  int number = 0;
  while (!rest.empty()) {
    size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    ++number;
    if (Trim(line).empty()) continue;
    // Ten characters at least: eight digits, the space and one character of path, as in "00000001
    // a".
    auto bits = line.size() > 9 && line[8] == ' ' ? ParseUnsigned("0x" + std::string(line.substr(0, 8)))
                                                  : std::nullopt;
    if (!bits) ThrowAtLine(file_.string(), number, "expected attributes and a path");
    bits_[std::string(line.substr(9))] = static_cast<uint32_t>(*bits) & kStoredAttributeMask;
  }
}

uint32_t SimAttributes::Get(const std::string& rel) const {
  auto it = bits_.find(rel);
  return it == bits_.end() ? 0 : it->second;
}

void SimAttributes::Set(const std::string& rel, uint32_t attributes) {
  attributes &= kStoredAttributeMask;
  // Setting what is already stored, or 0 on a path without an entry, leaves the file unwritten.
  if (Get(rel) == attributes) return;
  if (attributes == 0)
    bits_.erase(rel);
  else
    bits_[rel] = attributes;
  Save();
}

void SimAttributes::Remove(const std::string& rel) {
  if (bits_.erase(rel) != 0) Save();
}

void SimAttributes::Rename(const std::string& from, const std::string& to) {
  // the entry and those below it sort together from the entry's own name on,
  // so a move looks at them alone, however many files carry attributes
  std::map<std::string, uint32_t> moved;
  // Names that merely share the prefix are stepped over, not taken as the end: for "a", the key
  // "a.txt" sorts between "a" and "a/b".
  for (auto it = bits_.lower_bound(from);
       it != bits_.end() && it->first.compare(0, from.size(), from) == 0;) {
    const std::string& key = it->first;
    if (key.size() == from.size() || key[from.size()] == '/') {
      // key refers into the entry, so the new name is built before the erase. Moving "a" to "c"
      // turns "a/b" into "c/b". New keys wait in moved so that the walk cannot meet them.
      moved[to + key.substr(from.size())] = it->second;
      it = bits_.erase(it);
    } else {
      ++it;
    }
  }
  if (moved.empty()) return;
  for (auto& [key, bits] : moved) bits_[key] = bits;
  Save();
}

void SimAttributes::Save() const {
  std::string text;
  for (const auto& [rel, bits] : bits_) text += fmt::format("{:08x} {}\n", bits, rel);
  WriteFileAtomically(file_, text);
}

}  // namespace zelfw::sim
