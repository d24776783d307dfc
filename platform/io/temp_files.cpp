/*
 * Finds a free temporary name by trying to create it, so the check and the claim are one step.
 * CreateTempFile walks the 16-bit numbers from its start and formats each with TempFileName until
 * an exclusive open succeeds.
 */
#include "platform/io/temp_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/clock.h"

namespace zelfw {
namespace {

// Like GetTempFileNameW, only the first three characters of the prefix count.
constexpr size_t kMaxPrefix = 3;

// Steps from 0xFFFF to 1, because 0 asks CreateTempFile for a start from the clock.
uint16_t NextNumber(uint16_t n) {
  n = static_cast<uint16_t>(n + 1);
  return n == 0 ? 1 : n;
}

}  // namespace

std::string TempFileName(std::string_view prefix, uint16_t number) {
  return fmt::format("{}{:04X}.tmp", prefix.substr(0, kMaxPrefix), number);
}

std::filesystem::path TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

std::filesystem::path CreateTempFile(const std::filesystem::path& dir, std::string_view prefix,
                                     std::error_code& ec, uint16_t start) {
  ec.clear();
  uint16_t number = start != 0 ? start : static_cast<uint16_t>(GetClock().TickMs() & 0xFFFF);
  if (number == 0) number = 1;
  // 0xFFFF tries visit each number from 1 to 0xFFFF once, wherever the walk starts.
  for (uint32_t tries = 0; tries < 0xFFFF; ++tries, number = NextNumber(number)) {
    std::filesystem::path path = dir / TempFileName(prefix, number);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Any other error, such as a missing folder, would repeat for every number.
    if (errno != EEXIST) {
      ec.assign(errno, std::generic_category());
      return {};
    }
  }
  ec.assign(EEXIST, std::generic_category());
  return {};
}

std::filesystem::path CreatePcTempFile(std::error_code& ec) {
  return CreateTempFile(TempDirectory(), kTempPrefix, ec);
}

}  // namespace zelfw
