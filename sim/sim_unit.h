#pragma once
// The simulated unit: a unit kept in a folder on the PC (unit.ini, fs/,
// registry.ini, nand.img, firmware/). See sim/README.md for the folder.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device/api/remote_api.h"
#include "sim/sim_config.h"

namespace zelfw::sim {

struct SimUnitOptions {
  std::string model = "2731";              // four-character model code
  std::string serial;                      // USB serial; "" = model + "ABCDEFGHIJK"
  uint64_t object_store_size = 64ull << 20;  // volume "\"
  uint64_t hdd_size = 1ull << 30;            // volume "\HDD"
  uint32_t nand_blocks = 256;
  uint32_t nand_block_size = 2048;
};

// The unit.ini a unit made with options starts from.
SimUnitConfig ConfigFromOptions(const SimUnitOptions& options);

// A size as unit.ini takes it: bytes, or with a binary suffix K, M or G
// (64M, 1G, 512K); nullopt for anything else.
std::optional<uint64_t> ParseSize(std::string_view text);

// Makes a new simulated unit in folder (created if needed): identity, volumes,
// the model file "\HDD\APP\Unit.xml", the shell registry key, a NAND image.
// Throws Error when the options are invalid or the folder is not empty.
void CreateSimUnit(const std::filesystem::path& folder, const SimUnitOptions& options);
// The same from a complete configuration (knobs and faults included).
void CreateSimUnit(const std::filesystem::path& folder, const SimUnitConfig& config);

// Opens the unit kept in folder as a remote-API implementation.
// Throws zelfw::Error when the folder is not a simulated unit.
std::unique_ptr<RemoteApi> OpenSimUnit(const std::filesystem::path& folder);

// The folder of a unit choice "sim:FOLDER"; nullopt for any other form or an
// empty folder.
std::optional<std::filesystem::path> ParseSimUnitSpec(std::string_view spec);

// Plugs the unit in or pulls it out (the marker file "unplugged").
void SetSimUnitPlugged(const std::filesystem::path& folder, bool plugged);
// True while the folder holds a unit that is not unplugged. Never throws.
bool IsSimUnitPresent(const std::filesystem::path& folder);

// What the unit tells the PC's USB stack about itself.
struct SimUnitIdentity {
  std::string serial;  // e.g. "2731ABCDEFGHIJK"
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
};
// Throws Error when the folder is not a simulated unit.
SimUnitIdentity ReadSimUnitIdentity(const std::filesystem::path& folder);

// The text of "\HDD\APP\Unit.xml" for a unit: its model and serial number,
// the serial in the SerialNumber element that the model check reads.
std::string SimUnitModelFile(const SimUnitConfig& config);

}  // namespace zelfw::sim
