#pragma once
// File attributes of the unit's files, kept in attributes.txt beside fs/ so
// that they survive a reopen. The simulator enforces them itself: the tests
// run as root, where file modes would stop nothing.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace zelfw::sim {

// Attribute bits a file may carry (read-only, hidden, system, archive).
inline constexpr uint32_t kStoredAttributeMask = 0x1 | 0x2 | 0x4 | 0x20;

class SimAttributes {
 public:
  // Reads the store; a missing file is an empty store. Throws Error on a
  // malformed line.
  explicit SimAttributes(std::filesystem::path file);

  // Stored bits of the entry at rel (a path below fs/), 0 when none.
  uint32_t Get(const std::string& rel) const;
  void Set(const std::string& rel, uint32_t attributes);
  void Remove(const std::string& rel);
  // An entry and everything below it moved from one place to another.
  void Rename(const std::string& from, const std::string& to);

 private:
  void Save() const;

  std::filesystem::path file_;
  std::map<std::string, uint32_t> bits_;
};

}  // namespace zelfw::sim
