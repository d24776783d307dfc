#pragma once
// The functions of the handler library as the simulated unit carries them
// out, chosen by name from a table.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace zelfw::sim {

class SimFileSystem;
class SimNand;

struct SimUnitContext {
  std::filesystem::path folder;
  SimFileSystem& fs;
  SimNand& nand;
};

// Image kinds zelFWSysUpdate accepts, and their names under firmware/.
struct ImageKind {
  uint32_t code;
  const char* name;
};
inline constexpr ImageKind kImageKinds[] = {{1, "BL"}, {2, "OS"}, {3, "SL"}, {4, "GPS"}};

inline constexpr size_t kImageRecordSize = 524;

// Runs the named function: 0, 127 for a name the library lacks, or the
// function's Win32 error. out receives the reply.
uint32_t CallSimHandler(SimUnitContext& unit, std::string_view name, std::span<const uint8_t> in,
                        std::vector<uint8_t>& out);

}  // namespace zelfw::sim
