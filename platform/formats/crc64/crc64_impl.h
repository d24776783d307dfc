#pragma once
// The forms of CRC-64/WE behind Crc64WeUpdate, exposed for the tests and the
// benchmark. All take and return the raw register (no final XOR).
#include <cstddef>
#include <cstdint>

namespace zelfw {

// One table lookup per byte: slow, obviously right, the yardstick for the others.
uint64_t Crc64WeUpdateReference(uint64_t state, const void* data, size_t size);
// Sixteen table lookups per 16 bytes; for CPUs without carry-less multiply.
uint64_t Crc64WeUpdateSlicing16(uint64_t state, const void* data, size_t size);
// Carry-less multiply folding; call only when Crc64WeHasClmul() is true.
uint64_t Crc64WeUpdateClmul(uint64_t state, const void* data, size_t size);
bool Crc64WeHasClmul();
// The same folding in 512-bit registers, 256 bytes per pass; call only when
// Crc64WeHasVpclmul() is true (AVX-512 with carry-less multiply).
uint64_t Crc64WeUpdateVpclmul(uint64_t state, const void* data, size_t size);
bool Crc64WeHasVpclmul();

namespace crc64_detail {

inline constexpr uint64_t kPoly = 0x42F0E1EBA9EA3693ull;

// x^k mod P, with P = x^64 + kPoly.
constexpr uint64_t XPowModP(unsigned k) {
  uint64_t r = 1;
  for (unsigned i = 0; i < k; ++i) r = (r & (1ull << 63)) ? (r << 1) ^ kPoly : r << 1;
  return r;
}

// floor(x^128 / P) without its leading x^64 term, by long division: feed the
// dividend's bits from x^128 down and note where P is subtracted.
constexpr uint64_t BarrettMu() {
  uint64_t rem = 0;
  uint64_t quotient = 0;
  for (int j = 128; j >= 0; --j) {
    const bool top = (rem >> 63) != 0;
    rem = (rem << 1) | (j == 128 ? 1u : 0u);
    if (top) {
      rem ^= kPoly;
      if (j < 64) quotient |= 1ull << j;
    }
  }
  return quotient;
}

}  // namespace crc64_detail
}  // namespace zelfw
