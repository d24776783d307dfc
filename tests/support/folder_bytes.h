#pragma once
// A unit's folder as bytes, to show that a run left it as it was.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zelfw::testing {

// Every file under folder with its bytes, by relative path ("<folder>" for
// a folder).
std::map<std::string, std::string> FolderBytes(const std::filesystem::path& folder);

// Opening the link asks the unit's shell to unload; the shell's answer stays
// in the unit's registry. The files with that value masked.
std::map<std::string, std::string> WithoutShellMode(std::map<std::string, std::string> files);

// The files added, removed or changed between two FolderBytes.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after);

}  // namespace zelfw::testing
