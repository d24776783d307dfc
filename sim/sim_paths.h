#pragma once
// Maps unit paths onto the unit's file tree on the PC: "\" is fs/ and
// "\HDD" is fs/HDD. Names are looked up without regard to case, as the
// unit's file system does, and a path can never leave fs/.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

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

// What a host path is to the unit: links, devices and the like are not
// part of it.
enum class SimEntryKind { None, File, Dir };

class SimPaths {
 public:
  explicit SimPaths(std::filesystem::path fs_root) : root_(std::move(fs_root)) {}

  // Accepts '\' and '/' as separators; "." and ".." are resolved by name,
  // ".." never climbing above "\". Symbolic links in fs/ are not followed.
  UnitPath Resolve(std::string_view unit_path) const;

  const std::filesystem::path& root() const { return root_; }

  // The simulator itself created or removed the entry at host: the folder's
  // name index follows, so that the next lookup need not list the folder.
  void Added(const std::filesystem::path& host) const;
  void Removed(const std::filesystem::path& host) const;

 private:
  // The names of one folder by folded case, as last listed. It stands while
  // the folder's inode and change time are those it was made for; anything
  // changed behind the simulator's back makes it listed again.
  struct FolderIndex {
    ino_t inode = 0;
    struct timespec mtime {};
    std::map<std::string, std::set<std::string>> names;
  };

  // The name an entry has in dir and its kind (one lstat for the exact
  // spelling, which the caller need not repeat).
  struct Entry {
    std::string name;
    SimEntryKind kind = SimEntryKind::None;
  };
  std::optional<Entry> FindEntry(const std::filesystem::path& dir, const std::string& name) const;
  FolderIndex& IndexOf(const std::filesystem::path& dir) const;
  void Touched(const std::filesystem::path& host, bool added) const;

  std::filesystem::path root_;
  mutable std::unordered_map<std::string, FolderIndex> folders_;
};

}  // namespace zelfw::sim
