#pragma once
// CRC-64/WE: polynomial 0x42F0E1EBA9EA3693, MSB first, initial value and
// final XOR all ones. Check value of "123456789": 0x62EC59E3F1A4F00A.
#include <cstddef>
#include <cstdint>

namespace zelfw {

// Streaming form: Crc64We(Crc64We(a) pieces...) is not how to chain; use
// Crc64WeUpdate on a state that starts at kCrc64WeInit and finish with
// Crc64WeFinal, or call Crc64We for a whole buffer.
inline constexpr uint64_t kCrc64WeInit = ~0ull;
uint64_t Crc64WeUpdate(uint64_t state, const void* data, size_t size);
inline uint64_t Crc64WeFinal(uint64_t state) { return ~state; }
inline uint64_t Crc64We(const void* data, size_t size) {
  return Crc64WeFinal(Crc64WeUpdate(kCrc64WeInit, data, size));
}

}  // namespace zelfw
