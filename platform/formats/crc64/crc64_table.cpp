// Table forms of CRC-64/WE: the byte-wise reference and slicing-by-16.
#include <array>
#include <bit>
#include <cstring>

#include "platform/formats/crc64/crc64_impl.h"

namespace zelfw {
namespace {

using crc64_detail::kPoly;
using Table = std::array<uint64_t, 256>;

// Slice k maps a byte b to b * x^(64 + 8k) mod P; slice 0 is the byte-wise table.
constexpr std::array<Table, 16> MakeSlices() {
  std::array<Table, 16> s{};
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t c = i << 56;
    for (int k = 0; k < 8; ++k) c = (c & (1ull << 63)) ? (c << 1) ^ kPoly : c << 1;
    s[0][i] = c;
  }
  for (size_t k = 1; k < 16; ++k) {
    for (size_t i = 0; i < 256; ++i) {
      const uint64_t prev = s[k - 1][i];
      s[k][i] = (prev << 8) ^ s[0][prev >> 56];
    }
  }
  return s;
}
constexpr auto kSlices = MakeSlices();

uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

uint64_t Slice(uint64_t word, size_t firstSlice) {
  uint64_t r = 0;
  for (size_t i = 0; i < 8; ++i) r ^= kSlices[firstSlice + i][(word >> (8 * i)) & 0xFF];
  return r;
}

}  // namespace

uint64_t Crc64WeUpdateReference(uint64_t state, const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) state = kSlices[0][(state >> 56) ^ p[i]] ^ (state << 8);
  return state;
}

uint64_t Crc64WeUpdateSlicing16(uint64_t state, const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  // The register joins the first eight bytes of each block; the block's
  // sixteen bytes then each land x^(64 + 8k) from the end.
  for (; size >= 16; p += 16, size -= 16) {
    const uint64_t hi = LoadBigEndian64(p) ^ state;
    const uint64_t lo = LoadBigEndian64(p + 8);
    state = Slice(hi, 8) ^ Slice(lo, 0);
  }
  return Crc64WeUpdateReference(state, p, size);
}

}  // namespace zelfw
