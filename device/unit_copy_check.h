#pragma once
// The check that a copy to the unit arrived as it was sent: the CRC-64/WE of
// the bytes sent, taken on the way, against the CRC of the unit's copy read
// back block by block before anything takes that copy's place.
#include <cstdint>
#include <string>

#include "device/api/remote_api.h"

namespace zelfw {

// Size and CRC-64/WE of the bytes of one file.
struct CopyDigest {
  uint64_t size = 0;
  uint64_t crc = 0;
  bool operator==(const CopyDigest&) const = default;
};

// Reads the unit file path back in blocks of buffer_size bytes through
// buffer, the copy's own block buffer, and answers its digest.
// "Couldn't read back file from unit (%x)\n" when it cannot be opened or read.
CopyDigest ReadBackUnitFile(RemoteApi& api, const std::string& path, uint8_t* buffer,
                            uint32_t buffer_size);

// The CRC as the log shows it: 16 upper-case hexadecimal digits.
std::string CrcText(uint64_t crc);

// The English engine text of a copy that arrived damaged twice (text 10662
// in the English library): "%ls" the PC source, then the CRCs sent and read
// back.
inline constexpr const char* kCopyDamagedTwiceText =
    "The file %ls arrived damaged on the unit twice (CRC-64/WE %ls sent, %ls read back).";

// Whether copies are read back (they always are, except in a benchmark that
// measures what the read-back costs).
bool UnitCopyCheckEnabled();

// Turns the read-back off while it lives; for benchmarks only.
class ScopedUnitCopyCheckOff {
 public:
  ScopedUnitCopyCheckOff();
  ~ScopedUnitCopyCheckOff();
  ScopedUnitCopyCheckOff(const ScopedUnitCopyCheckOff&) = delete;
  ScopedUnitCopyCheckOff& operator=(const ScopedUnitCopyCheckOff&) = delete;

 private:
  bool was_;
};

}  // namespace zelfw
