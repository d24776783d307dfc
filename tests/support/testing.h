#pragma once
// Helpers shared by the tests.
#include <filesystem>
#include <string>

namespace zelfw::testing {

// A fresh folder under the system's temporary directory, removed with its
// contents when the object goes away.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// The folder holding the built executables and language libraries.
std::string BinDir();
// The source tree (for fixtures under tests/ and examples/).
std::string SourceDir();

}  // namespace zelfw::testing
