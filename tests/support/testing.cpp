/*
 * Gives tests a scratch directory, whole-file binary reads and writes, and the build's paths,
 * which come from macros.
 */
#include "tests/support/testing.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace zelfw::testing {

TemporaryDirectory::TemporaryDirectory() {
  // mkdtemp replaces the six X characters in place, so the final path is known after the call.
  std::string templ = (std::filesystem::temp_directory_path() / "zelfw-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TemporaryDirectory::~TemporaryDirectory() {
  // With an error_code a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string.
std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string BinDir() { return ZELFW_BIN_DIR; }
std::string SourceDir() { return ZELFW_SOURCE_DIR; }

}  // namespace zelfw::testing
