// Reading a unit copy back for its CRC, through the copy's block buffer.
#include "device/unit_copy_check.h"
#include "device/unit_traffic.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "device/unit_file.h"
#include "platform/base/error.h"
#include "platform/formats/crc64/crc64.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {
std::atomic<bool> check_enabled{true};
}  // namespace

CopyDigest ReadBackUnitFile(RemoteApi& api, const std::string& path, uint8_t* buffer,
                            uint32_t buffer_size) {
  UnitHandle file = OpenUnitFileForRead(api, path);
  if (!file.valid())
    throw Error(FormatText("Couldn't read back file from unit (%x)\n", api.GetLastError()), FailureKind::kUnitWrite);
  uint64_t state = kCrc64WeInit;
  CopyDigest digest;
  for (;;) {
    uint32_t got = 0;
    if (!api.ReadFile(file.get(), buffer, buffer_size, &got))
      throw Error(FormatText("Couldn't read back file from unit (%x)\n", api.GetLastError()), FailureKind::kUnitWrite);
    if (got == 0) break;
    got = std::min(got, buffer_size);
    CountUnitBytesReadBack(got);
    state = Crc64WeUpdate(state, buffer, got);
    digest.size += got;
  }
  digest.crc = Crc64WeFinal(state);
  return digest;
}

std::string CrcText(uint64_t crc) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIX64, crc);
  return text;
}

bool UnitCopyCheckEnabled() { return check_enabled.load(); }

ScopedUnitCopyCheckOff::ScopedUnitCopyCheckOff() : was_(check_enabled.exchange(false)) {}
ScopedUnitCopyCheckOff::~ScopedUnitCopyCheckOff() { check_enabled.store(was_); }

}  // namespace zelfw
