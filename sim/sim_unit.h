#pragma once
// The simulated unit: a unit kept in a folder on the PC (unit.ini, fs/,
// registry.ini, nand.img, firmware/). See sim/README.md for the folder.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/remote_api.h"

namespace zelfw::sim {

struct SimUnitOptions {
  std::string model = "2731";              // four-character model code
  std::string serial;                      // USB serial; "" = model + "ABCDEFGHIJK"
  uint64_t object_store_size = 64ull << 20;  // volume "\"
  uint64_t hdd_size = 1ull << 30;            // volume "\HDD"
  uint32_t nand_blocks = 256;
  uint32_t nand_block_size = 2048;
};

// Makes a new simulated unit in folder (created if needed): identity, volumes,
// the model file "\HDD\APP\Unit.xml", the shell registry key, a NAND image.
void CreateSimUnit(const std::filesystem::path& folder, const SimUnitOptions& options);

// Opens the unit kept in folder as a remote-API implementation.
// Throws zelfw::Error when the folder is not a simulated unit.
std::unique_ptr<RemoteApi> OpenSimUnit(const std::filesystem::path& folder);

}  // namespace zelfw::sim
