// Byte-wise table form; a faster form replaces it.
#include "platform/crc64.h"

#include <array>

namespace zelfw {
namespace {

// Advances a CRC-64 state one byte at a time through a table built at compile time, adding no
// initial value or final XOR.
constexpr uint64_t kPoly = 0x42F0E1EBA9EA3693ull;

constexpr std::array<uint64_t, 256> MakeTable() {
  std::array<uint64_t, 256> t{};
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t c = i << 56;
    // For i = 1 the bit reaches position 63 after seven shifts, so t[1] equals kPoly.
    for (int k = 0; k < 8; ++k) c = (c & (1ull << 63)) ? (c << 1) ^ kPoly : c << 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kTable = MakeTable();

}  // namespace

uint64_t Crc64WeUpdate(uint64_t state, const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) state = kTable[(state >> 56) ^ p[i]] ^ (state << 8);
  return state;
}

}  // namespace zelfw
