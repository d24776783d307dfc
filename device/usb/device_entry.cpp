#include "device/usb/device_entry.h"

#include <algorithm>

#include "platform/text/text.h"

namespace zelfw {

bool DeviceEntryLess::operator()(const DeviceEntry& a, const DeviceEntry& b) const {
  if (a.interface_class.bytes != b.interface_class.bytes) {
    return a.interface_class.bytes < b.interface_class.bytes;
  }
  // UTF-16 unit order differs from UTF-8 byte order only above U+FFFF, so
  // plain ASCII paths (all real ones) skip the conversion.
  const auto ascii = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (ascii(a.path) && ascii(b.path)) return a.path < b.path;
  return Utf8ToUtf16(a.path) < Utf8ToUtf16(b.path);
}

}  // namespace zelfw
