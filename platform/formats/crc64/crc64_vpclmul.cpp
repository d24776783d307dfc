// CRC-64/WE by carry-less multiply folding in 512-bit registers: four
// registers of four blocks each, 256 bytes per pass (see crc64_fold.h). On
// CPUs with AVX-512 carry-less multiply this runs about four times as many
// blocks per instruction as the 128-bit form.
#include "platform/formats/crc64/crc64_impl.h"

#if defined(__x86_64__)
#include "platform/formats/crc64/crc64_fold.h"
#endif

namespace zelfw {

#if defined(__x86_64__)

#define ZELFW_VPCLMUL_TARGET \
  __attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,sse4.1")))

namespace {

using namespace crc64_detail;

// Built with set4 rather than a 128-bit broadcast: GCC 12's broadcast and
// extract intrinsics trip -Wuninitialized inside its own headers.
ZELFW_VPCLMUL_TARGET inline __m512i Broadcast(FoldPair k) {
  const auto lo = static_cast<long long>(k.lo);
  const auto hi = static_cast<long long>(k.hi);
  return _mm512_set4_epi64(hi, lo, hi, lo);
}

ZELFW_VPCLMUL_TARGET inline __m512i LoadFourBlocks(const uint8_t* p) {
  const __m512i reverse = _mm512_set4_epi64(0x0001020304050607, 0x08090A0B0C0D0E0F,
                                            0x0001020304050607, 0x08090A0B0C0D0E0F);
  return _mm512_shuffle_epi8(_mm512_loadu_si512(p), reverse);
}

template <int kBlock>
ZELFW_VPCLMUL_TARGET inline __m128i Block(__m512i x) {
  return _mm512_maskz_extracti32x4_epi32(0xF, x, kBlock);
}

// Each of the four blocks of x folded by k, plus add.
ZELFW_VPCLMUL_TARGET inline __m512i FoldFour(__m512i x, __m512i k, __m512i add) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                   _mm512_clmulepi64_epi128(x, k, 0x11), add, 0x96);
}

ZELFW_VPCLMUL_TARGET __m128i FoldWide(uint64_t state, const uint8_t*& p, size_t& size) {
  __m512i z[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) z[i] = LoadFourBlocks(p + 64 * i);
  z[0] = _mm512_xor_si512(z[0], _mm512_inserti32x4(_mm512_setzero_si512(), StateBlock(state), 0));
  p += 256;
  size -= 256;
  const __m512i k2048 = Broadcast(FoldBy(2048));
  for (; size >= 256; p += 256, size -= 256) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) z[i] = FoldFour(z[i], k2048, LoadFourBlocks(p + 64 * i));
  }
  // Register i is (3 - i) x 64 bytes before the last, block for block.
  __m512i acc = FoldFour(z[0], Broadcast(FoldBy(1536)), z[3]);
  acc = FoldFour(z[1], Broadcast(FoldBy(1024)), acc);
  acc = FoldFour(z[2], Broadcast(FoldBy(512)), acc);
  // Block i of the last four is (3 - i) blocks before the last.
  __m128i last = Block<3>(acc);
  last = _mm_xor_si128(last, FoldBlock(Block<0>(acc), Constants(FoldBy(384))));
  last = _mm_xor_si128(last, FoldBlock(Block<1>(acc), Constants(FoldBy(256))));
  last = _mm_xor_si128(last, FoldBlock(Block<2>(acc), Constants(FoldBy(128))));
  return last;
}

}  // namespace

ZELFW_VPCLMUL_TARGET uint64_t Crc64WeUpdateVpclmul(uint64_t state, const void* data,
                                                   size_t size) {
  if (size < 256) return Crc64WeUpdateClmul(state, data, size);
  auto* p = static_cast<const uint8_t*>(data);
  const __m128i acc = FoldWide(state, p, size);
  return FinishBlocks(acc, p, size);
}

bool Crc64WeHasVpclmul() {
  __builtin_cpu_init();
  return Crc64WeHasClmul() && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("vpclmulqdq");
}

#else

uint64_t Crc64WeUpdateVpclmul(uint64_t state, const void* data, size_t size) {
  return Crc64WeUpdateSlicing16(state, data, size);
}

bool Crc64WeHasVpclmul() { return false; }

#endif

}  // namespace zelfw
