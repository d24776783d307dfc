#pragma once
// The unit's remote calls as little-endian 32-bit words.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/base/le_bytes.h"

namespace zelfw::sim {

inline std::vector<uint8_t> LeWords(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out(4 * words.size());
  uint8_t* at = out.data();
  for (uint32_t w : words) {
    StoreLe32(at, w);
    at += 4;
  }
  return out;
}

}  // namespace zelfw::sim
