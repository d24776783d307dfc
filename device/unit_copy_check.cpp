// Reading a unit copy back for its CRC, through the copy's block buffer.
#include "device/unit_copy_check.h"
#include "device/unit_traffic.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "device/unit_file.h"
#include "platform/base/error.h"
#include "platform/formats/crc64/crc64.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {
// Shared by the whole process, so switching it off affects copies on every thread.
std::atomic<bool> check_enabled{true};
}  // namespace

namespace {

uint32_t ReadBackBlock(uint64_t sent_size) {
  return static_cast<uint32_t>(std::min<uint64_t>(sent_size + 1, kReadBackBlockSize));
}

}  // namespace

CopyDigest ReadBackUnitFile(RemoteApi& api, const std::string& path, uint64_t sent_size) {
  const uint32_t block = ReadBackBlock(sent_size);
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(block);
  UnitHandle file = OpenUnitFileForRead(api, path);
  if (!file.valid())
    throw Error(FormatText("Couldn't read back file from unit (%x)\n", api.GetLastError()), FailureKind::kUnitWrite);
  uint64_t state = kCrc64WeInit;
  CopyDigest digest;
  for (;;) {
    uint32_t got = 0;
    if (!api.ReadFile(file.get(), buffer.get(), block, &got))
      throw Error(FormatText("Couldn't read back file from unit (%x)\n", api.GetLastError()), FailureKind::kUnitWrite);
    if (got == 0) break;
    got = std::min(got, block);
    CountUnitBytesReadBack(got);
    state = Crc64WeUpdate(state, buffer.get(), got);
    digest.size += got;
    // a file smaller than a block that came whole in one read, short of the
    // block, is at its end; any other is read to the read that finds nothing,
    // for a link may answer a read in parts and a part short of the block
    // says nothing of what follows
    if (digest.size == sent_size && got == sent_size && got < block) break;
  }
  digest.crc = Crc64WeFinal(state);
  return digest;
}

uint64_t ReadBackReads(uint64_t size) {
  if (size < kReadBackBlockSize) return 1;
  return (size + kReadBackBlockSize - 1) / kReadBackBlockSize + 1;
}

std::string CrcText(uint64_t crc) {
  // Sixteen digits and the terminator; 0x1F becomes 000000000000001F.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIX64, crc);
  return text;
}

bool UnitCopyCheckEnabled() { return check_enabled.load(); }

// Remembers the previous state, so an inner scope that ends leaves the check off for the outer
// one.
ScopedUnitCopyCheckOff::ScopedUnitCopyCheckOff() : was_(check_enabled.exchange(false)) {}
ScopedUnitCopyCheckOff::~ScopedUnitCopyCheckOff() { check_enabled.store(was_); }

}  // namespace zelfw
