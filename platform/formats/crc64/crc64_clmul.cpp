// CRC-64/WE by carry-less multiply folding over eight 128-bit lanes, 128
// bytes per pass (see crc64_fold.h for the scheme).
#include "platform/formats/crc64/crc64_impl.h"

#if defined(__x86_64__)
#include "platform/formats/crc64/crc64_fold.h"
#endif

namespace zelfw {

#if defined(__x86_64__)

namespace {

using namespace crc64_detail;

// Lane i of eight is (7 - i) blocks before the last lane.
constexpr FoldPair kLaneFold[7] = {FoldBy(896), FoldBy(768), FoldBy(640), FoldBy(512),
                                   FoldBy(384), FoldBy(256), FoldBy(128)};

ZELFW_CLMUL_TARGET __m128i FoldLanes(uint64_t state, const uint8_t*& p, size_t& size) {
  __m128i x[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) x[i] = LoadBlock(p + 16 * i);
  x[0] = _mm_xor_si128(x[0], StateBlock(state));
  p += 128;
  size -= 128;
  const __m128i k1024 = Constants(FoldBy(1024));
  for (; size >= 128; p += 128, size -= 128) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) x[i] = _mm_xor_si128(FoldBlock(x[i], k1024), LoadBlock(p + 16 * i));
  }
  __m128i acc = x[7];
#pragma GCC unroll 7
  for (int i = 0; i < 7; ++i) acc = _mm_xor_si128(acc, FoldBlock(x[i], Constants(kLaneFold[i])));
  return acc;
}

}  // namespace

ZELFW_CLMUL_TARGET uint64_t Crc64WeUpdateClmul(uint64_t state, const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  if (size < 16) return Crc64WeUpdateReference(state, p, size);
  __m128i acc;
  if (size >= 128) {
    acc = FoldLanes(state, p, size);
  } else {
    acc = _mm_xor_si128(LoadBlock(p), StateBlock(state));
    p += 16;
    size -= 16;
  }
  return FinishBlocks(acc, p, size);
}

bool Crc64WeHasClmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#else  // no carry-less multiply form on this architecture

uint64_t Crc64WeUpdateClmul(uint64_t state, const void* data, size_t size) {
  return Crc64WeUpdateSlicing16(state, data, size);
}

bool Crc64WeHasClmul() { return false; }

#endif

}  // namespace zelfw
