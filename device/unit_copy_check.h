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

// The read-back reads in blocks of at most this size: on a real link every
// read is a round trip, and blocks of the copy's 96 KiB would cost a file of
// 256 MiB some 2,700 of them.
inline constexpr uint32_t kReadBackBlockSize = 1u << 20;

// Reads the unit file path back and answers its digest. sent_size, what the
// copy sent, sizes the reads: a file smaller than a block is asked for with
// one byte more than it has, so one read that comes back whole and short
// ends it (a longer copy would fill the byte); a larger one is read to the
// read that finds nothing.
// "Couldn't read back file from unit (%x)\n" when it cannot be opened or read.
CopyDigest ReadBackUnitFile(RemoteApi& api, const std::string& path, uint64_t sent_size);

// The reads ReadBackUnitFile makes of a copy of size bytes that arrived whole.
uint64_t ReadBackReads(uint64_t size);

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
