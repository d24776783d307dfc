#pragma once
// What the unit's handler functions leave behind, in state.ini: how often
// the unit was rebooted and whether its NAND is mounted.
#include <cstdint>
#include <filesystem>

namespace zelfw::sim {

struct SimUnitState {
  uint32_t reboots = 0;
  bool nand_mounted = true;
  bool operator==(const SimUnitState&) const = default;
};

// A missing state.ini is a fresh unit. Throws Error when it is malformed.
SimUnitState ReadSimUnitState(const std::filesystem::path& folder);
void WriteSimUnitState(const std::filesystem::path& folder, const SimUnitState& state);

}  // namespace zelfw::sim
