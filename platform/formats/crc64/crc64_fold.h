#pragma once
// Shared steps of the carry-less multiply forms of CRC-64/WE (x86-64 only).
//
// The data is read as big-endian 128-bit blocks, so bit i of a register is the
// coefficient of x^i. A block X folded forward over D bits is
//   X * x^D = X_hi * x^(D+64) + X_lo * x^D  (mod P),
// two 64 x 64 carry-less products whose 127-bit sum lines up with the block
// D bits further on. The forms fold many lanes in parallel, fold the lanes
// into one block, fold leftover whole blocks in one by one, multiply the last
// 128 bits by x^64 and reduce them to 64 by Barrett.
#include <immintrin.h>

#include "platform/formats/crc64/crc64_impl.h"

#define ZELFW_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

namespace zelfw::crc64_detail {

// Fold constants {x^D mod P, x^(D+64) mod P} for a distance of D bits.
struct FoldPair {
  uint64_t lo;
  uint64_t hi;
};
constexpr FoldPair FoldBy(unsigned bits) { return {XPowModP(bits), XPowModP(bits + 64)}; }

ZELFW_CLMUL_TARGET inline __m128i Constants(FoldPair k) {
  return _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}

ZELFW_CLMUL_TARGET inline __m128i ByteReverse() {
  return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

ZELFW_CLMUL_TARGET inline __m128i LoadBlock(const uint8_t* p) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), ByteReverse());
}

// The register joins the message in the first eight bytes of its first block.
ZELFW_CLMUL_TARGET inline __m128i StateBlock(uint64_t state) {
  return _mm_set_epi64x(static_cast<long long>(state), 0);
}

ZELFW_CLMUL_TARGET inline __m128i FoldBlock(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// (a * x^64) mod P for the 128-bit remainder a.
ZELFW_CLMUL_TARGET inline uint64_t Reduce(__m128i a) {
  const __m128i x128 = _mm_set_epi64x(0, static_cast<long long>(XPowModP(128)));
  const __m128i mu = _mm_set_epi64x(0, static_cast<long long>(BarrettMu()));
  const __m128i poly = _mm_set_epi64x(0, static_cast<long long>(kPoly));
  // t = a_hi * x^128 + a_lo * x^64, still congruent, now 128 bits.
  const __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(a, x128, 0x01), _mm_slli_si128(a, 8));
  // Barrett: q = floor(t_hi * x^64 / P) = t_hi + floor(t_hi * mu / x^64).
  __m128i q = _mm_clmulepi64_si128(t, mu, 0x01);
  q = _mm_xor_si128(_mm_srli_si128(q, 8), _mm_srli_si128(t, 8));
  // t_hi * x^64 - q * P leaves the low half of q * (P - x^64).
  const __m128i r = _mm_clmulepi64_si128(q, poly, 0x00);
  return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_xor_si128(r, t)));
}

// Folds the remaining whole blocks into acc, reduces it and runs the last
// bytes through the byte-wise table.
ZELFW_CLMUL_TARGET inline uint64_t FinishBlocks(__m128i acc, const uint8_t* p, size_t size) {
  const __m128i k128 = Constants(FoldBy(128));
  for (; size >= 16; p += 16, size -= 16) acc = _mm_xor_si128(FoldBlock(acc, k128), LoadBlock(p));
  return Crc64WeUpdateReference(Reduce(acc), p, size);
}

}  // namespace zelfw::crc64_detail
