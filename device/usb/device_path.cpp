/*
 * Composes device paths and reads the unit identifier back out of them. The composer puts the
 * serial in the third '#' piece, which is the piece the reader copies; the lookup over several
 * sources hands the first path it finds to that reader.
 */
#include "device/usb/device_path.h"

#include <cstring>

#include <fmt/format.h>

#include "device/usb/device_source.h"
#include "platform/text/text.h"

namespace zelfw {

std::string MakeUnitDevicePath(std::string_view vendor, std::string_view product,
                               std::string_view serial) {
  // The doubled braces are fmt's escape for single ones around the GUID; the serial keeps its
  // case.
  return fmt::format("\\\\?\\usb#vid_{}&pid_{}#{}#{{44c998dd-64ec-48bb-bebf-039e7c6c6e11}}",
                     ToLowerAscii(vendor), ToLowerAscii(product), serial);
}

int UnitIdFromDevicePath(std::string_view path, char* buffer) {
  std::memset(buffer, 0, kUnitIdBufferSize);
  const std::u16string wide = Utf8ToUtf16(path);
  if (wide.size() > kMaxDevicePathLength) return 2;

  std::u16string_view rest = wide;
  int piece = 0;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(u'#');
    if (start == std::u16string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = rest.find(u'#');
    const std::u16string_view token = rest.substr(0, end);
    if (++piece == 3) {
      // Stopping after 13 characters leaves the last byte of the memset as terminator.
      for (std::size_t i = 0; i < token.size() && i < kUnitIdLength; ++i) {
        const char16_t c = token[i];
        buffer[i] = c < 0x80 ? static_cast<char>(c) : '?';
      }
      break;
    }
    rest.remove_prefix(token.size());
  }
  return 0;
}

int GetConnectedUnitId(std::span<DeviceSource* const> sources, char* buffer) {
  if (buffer == nullptr) return 4;
  for (DeviceSource* source : sources) {
    const auto paths = source->PresentDevicePaths();
    // The first source with a path decides the result, even when that path proves too long.
    if (paths && !paths->empty()) return UnitIdFromDevicePath(paths->front(), buffer);
  }
  return 2;
}

}  // namespace zelfw
