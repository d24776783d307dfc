/*
 * Reads a whole INI file into memory and replaces it in one step, turning system errors into
 * messages that name the path. A missing file is a result of its own, so a caller can treat it as
 * empty text.
 */
#include "platform/formats/ini/ini_file.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "platform/io/file_io.h"
#include "platform/io/unique_fd.h"

namespace zelfw::ini {
namespace {

namespace fs = std::filesystem;

std::string Describe(const char* what, const fs::path& path, int err) {
  return fmt::format("cannot {} INI file {}: {}", what, path.string(), std::strerror(err));
}

// A rename over a link would replace the link itself, so writes go to its target. weakly_canonical
// accepts a target that does not exist yet.
fs::path ResolveLinks(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  fs::path target = fs::weakly_canonical(path, ec);
  return ec ? path : target;
}

}  // namespace

ReadResult ReadWholeFile(const fs::path& path, std::string& bytes, std::string& error) {
  bytes.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A missing directory or a dangling link ends here too.
    if (errno == ENOENT) return ReadResult::kMissing;
    error = Describe("read", path, errno);
    return ReadResult::kFailed;
  }
  if (!ReadToEnd(fd.get(), bytes)) {
    error = Describe("read", path, errno);
    return ReadResult::kFailed;
  }
  return ReadResult::kRead;
}

bool ReplaceFile(const fs::path& path, const std::string& bytes, std::string& error) {
  // a new INI file gets 0666 less the umask, like one made by fopen
  const ReplaceOptions options{.mode = 0666, .keep_mode_and_owner = true, .temp_suffix = ".XXXXXXXX.new"};
  if (std::error_code ec = AtomicReplace(ResolveLinks(path), bytes, options)) {
    error = Describe("write", path, ec.value());
    return false;
  }
  return true;
}

}  // namespace zelfw::ini
