#pragma once
// The folder of one run's PC working copies (the INI files it edits):
// "<serial>.work" beside the unit's journal. A run that was killed leaves
// its copies there; the next run of the unit, which holds the unit's lock,
// empties the folder before it makes its own, and a run that ends removes it.
#include <filesystem>
#include <string_view>

namespace zelfw {

std::filesystem::path PcWorkFolderForSerial(std::string_view serial);

class RunWorkFolder {
 public:
  // Removes what an earlier run left, makes the folder and makes it the one
  // MakePCTempName uses. Throws Error (text 10601, the folder and the
  // system's message) when the folder cannot be made.
  explicit RunWorkFolder(std::string_view serial);
  ~RunWorkFolder();
  RunWorkFolder(const RunWorkFolder&) = delete;
  RunWorkFolder& operator=(const RunWorkFolder&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace zelfw
