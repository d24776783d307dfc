#pragma once
// Maps unit paths onto the unit's file tree on the PC: "\" is fs/ and
// "\HDD" is fs/HDD. Names are looked up without regard to case, as the
// unit's file system does, and a path can never leave fs/.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelfw::sim {

enum class Volume : uint8_t { Root = 0, Hdd = 1 };

struct UnitPath {
  uint32_t error = 0;          // 0, 3 (a parent folder is missing) or 123 (bad name)
  std::filesystem::path host;  // the existing entry, or where a new one goes
  std::string rel;             // host path below fs/ with '/', "" for "\"
  bool exists = false;
  bool is_dir = false;
  Volume volume = Volume::Root;
};

// Folds the case of a name as the unit's file system compares names
// (ASCII, Latin-1, Greek and Cyrillic letters).
std::string FoldNameCase(std::string_view name);

class SimPaths {
 public:
  explicit SimPaths(std::filesystem::path fs_root) : root_(std::move(fs_root)) {}

  // Accepts '\' and '/' as separators; "." and ".." are resolved by name,
  // ".." never climbing above "\". Symbolic links in fs/ are not followed.
  UnitPath Resolve(std::string_view unit_path) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace zelfw::sim
