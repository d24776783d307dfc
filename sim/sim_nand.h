#pragma once
// The unit's NAND flash, kept in nand.img (N blocks of S bytes), and the six
// handler functions that work on it. Requests and replies are 32-bit
// little-endian words; every function returns 0 or a Win32 error code.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/sim_config.h"

namespace zelfw::sim {

// The bytes a fresh unit's block holds: "NAND BLOCK 000042\n" then a
// counting pattern that depends on the block, so a block written to the
// wrong place is seen.
std::string SimNandPattern(uint32_t block, uint32_t block_size);

class SimNand {
 public:
  using Bytes = std::span<const uint8_t>;

  // folder holds nand.img and state.ini.
  SimNand(std::filesystem::path folder, const SimUnitConfig& config);

  // reply: block count N, block size S. Leaves the NAND unmounted.
  uint32_t Umount(Bytes in, std::vector<uint8_t>& out);
  // request: first block, block count (at most 128), one spare byte.
  // reply: the blocks that exist from the first on, back to back.
  uint32_t Read(Bytes in, std::vector<uint8_t>& out);
  // request: 0 starts, 1 asks for the state. reply: N, block reached, status
  // (997 while running).
  uint32_t Scan(Bytes in, std::vector<uint8_t>& out);
  // request: 0 starts, 1 asks for the state. reply: phase (0, 1, 2),
  // percentage done in phase 2, status. A finished format erases every
  // block to 0xFF.
  uint32_t Format(Bytes in, std::vector<uint8_t>& out);
  // request: first block, block count k (1 to 128), k blocks.
  uint32_t Write(Bytes in, std::vector<uint8_t>& out);
  uint32_t Mount(Bytes in, std::vector<uint8_t>& out);

 private:
  struct Job {
    uint32_t polls = 0;
    std::vector<uint8_t> last;  // the reply of the latest poll
  };

  std::vector<uint8_t> ScanReply(uint32_t poll) const;
  std::vector<uint8_t> FormatReply(uint32_t poll) const;
  uint32_t Poll(Bytes in, std::vector<uint8_t>& out, std::optional<Job>& job,
                std::vector<uint8_t> (SimNand::*reply)(uint32_t) const);
  void SetMounted(bool mounted);
  uint32_t Erase();

  std::filesystem::path folder_;
  std::filesystem::path image_;
  uint32_t blocks_;
  uint32_t block_size_;
  uint32_t scan_polls_;
  uint32_t format_polls_;
  std::optional<uint32_t> first_bad_block_;
  uint32_t scan_fail_status_;
  uint32_t format_status_;
  bool mounted_;
  std::optional<Job> scan_;
  std::optional<Job> format_;
};

// Writes nand.img of a fresh unit: N blocks of SimNandPattern, block by block.
void WriteSimNandImage(const std::filesystem::path& image, uint32_t blocks, uint32_t block_size);

}  // namespace zelfw::sim
