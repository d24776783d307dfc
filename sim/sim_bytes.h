#pragma once
// Little-endian 32-bit words, the unit's byte order.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zelfw::sim {

inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline std::vector<uint8_t> LeWords(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(w >> shift));
  return out;
}

}  // namespace zelfw::sim
