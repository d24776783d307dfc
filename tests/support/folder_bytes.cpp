/*
 * Turns a folder into a map from relative path to content and compares two such maps. A test takes
 * one map before a run and one after, masks the shell's answer in both where it may differ, and
 * expects an empty list of changes.
 */
#include "tests/support/folder_bytes.h"

#include "tests/support/testing.h"

namespace zelfw::testing {

std::map<std::string, std::string> FolderBytes(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string rel = std::filesystem::relative(entry.path(), folder).string();
    files[rel] = entry.is_regular_file() ? ReadFileBytes(entry.path()) : "<folder>";
  }
  return files;
}

std::map<std::string, std::string> WithoutShellMode(std::map<std::string, std::string> files) {
  // Indexing adds an empty entry when there is no registry.ini, so mask both maps or neither.
  std::string& registry = files["registry.ini"];
  const std::string mode = "\"Mode\"=dword:";
  const size_t at = registry.find(mode);
  // The 8 covers the digits of the dword: dword:00000001 goes as a whole. Only the first match is
  // masked.
  if (at != std::string::npos) registry.replace(at, mode.size() + 8, "\"Mode\"=<shell>");
  return files;
}

std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, bytes] : before) {
    const auto it = after.find(path);
    // The text shown for a change is the start of the new content, not the old.
    if (it == after.end()) changed.push_back("removed " + path);
    else if (it->second != bytes) changed.push_back("changed " + path + ": " + it->second.substr(0, 200));
  }
  for (const auto& [path, bytes] : after)
    if (!before.count(path)) changed.push_back("added " + path);
  return changed;
}

}  // namespace zelfw::testing
