#pragma once
// The six NAND functions of the handler library on the unit, called by name
// through the wrapper in hand, with their request layouts.
#include <cstdint>
#include <string>

namespace zelfw {

class zelCFWRAPI;

// A reply of a unit function; valid until the next call.
struct NandReply {
  const char* function;
  const uint8_t* data;
  uint32_t size;
  // Word k (32-bit little-endian at byte 4k). Throws when the reply is too
  // short to hold it: a missing word must not be read from beyond the reply.
  uint32_t Word(uint32_t k) const;
};

NandReply CallNandFunction(zelCFWRAPI& rapi, const char* function, uint32_t in_size, const uint8_t* in);

inline constexpr uint32_t kNandStatusPending = 997;
inline constexpr uint32_t kNandChunkBlocks = 128;

NandReply NandUmount(zelCFWRAPI& rapi);
NandReply NandMount(zelCFWRAPI& rapi);
// The status record of scan and format: word 0 the format phase, word 1 the
// block reached or the percentage, word 2 the status (997 while running).
struct NandState {
  uint32_t word0;
  uint32_t word1;
  uint32_t status;
};
// Scan and format take 0 to start and 1 to ask for the state.
NandState NandScan(zelCFWRAPI& rapi, uint32_t request);
NandState NandFormat(zelCFWRAPI& rapi, uint32_t request);

void PutWord(uint8_t* at, uint32_t value);

// Overall progress of the step, mirrored to the unit.
void ReportNandProgress(zelCFWRAPI& rapi, uint64_t phase_percent, uint64_t increment);

}  // namespace zelfw
