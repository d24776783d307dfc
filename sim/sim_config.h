#pragma once
// unit.ini of a simulated unit: identity, volume sizes, NAND geometry,
// behaviour knobs and fault injection. sim/README.md lists every key.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_link_model.h"

namespace zelfw::sim {

// The remote operations that faults can target, in the order of the
// remote-API interface.
enum class SimOp : uint8_t {
  CreateFile,
  ReadFile,
  WriteFile,
  CloseHandle,
  GetFileSize,
  GetFileAttributes,
  SetFileAttributes,
  DeleteFile,
  MoveFile,
  CreateDirectory,
  GetDiskFreeSpaceEx,
  RegOpenKey,
  RegQueryValue,
  RegSetValue,
  RegCloseKey,
  Invoke,
};
inline constexpr size_t kSimOpCount = 16;

const char* SimOpName(SimOp op);
// Accepts the names above and the Win32 spellings ("CreateFileW",
// "RegSetValueExW"), without regard to case.
std::optional<SimOp> SimOpFromName(std::string_view name);

// Fails the nth call (from 1) of op, or of any operation when op is unset.
struct FaultRule {
  std::optional<SimOp> op;
  uint64_t nth = 1;
  uint32_t error = 31;
  bool operator==(const FaultRule&) const = default;
};

inline constexpr uint32_t kShellNever = UINT32_MAX;

struct SimUnitConfig {
  // [unit]
  std::string model = "2731";
  std::string serial = "2731ABCDEFGHIJK";
  uint16_t vendor_id = 0x1234;
  uint16_t product_id = 0x5678;
  // [volumes]
  uint64_t root_size = 64ull << 20;
  uint64_t hdd_size = 1ull << 30;
  // [nand]
  uint32_t nand_blocks = 256;
  uint32_t nand_block_size = 2048;
  uint32_t scan_polls = 3;
  uint32_t format_polls = 6;
  std::vector<uint32_t> bad_blocks;
  uint32_t scan_fail_status = 1117;
  uint32_t format_status = 0;
  // [link]
  uint32_t failed_connects = 0;
  uint32_t shell_polls = 0;  // kShellNever: the shell never confirms
  bool shell_key = true;
  // its speed: rates, latency per call, jitter and stalls
  SimLinkConfig link;
  // [faults]
  std::vector<FaultRule> faults;
  std::optional<uint64_t> drop_link_after_bytes;
  std::optional<uint64_t> drop_link_at_call;
  // The program is killed (SIGKILL) at this remote call, before the unit
  // does anything of it: a crash or a power loss of the PC.
  std::optional<uint64_t> kill_at_call;
  // A slow unit, for a second program started while this one is at a call.
  std::optional<uint64_t> pause_at_call;
  bool corrupt_upload = false;
  // ordinals (from 1) of the files written since the unit's opening that
  // arrive with their first byte inverted
  std::vector<uint32_t> corrupt_writes;

  bool operator==(const SimUnitConfig&) const = default;
};

// Throws Error("<file_name>:<line>: ...") for a malformed line, an unknown
// section or key, or a value out of range.
SimUnitConfig ParseSimUnitConfig(std::string_view text, const std::string& file_name = "unit.ini");
// A complete, commented unit.ini that parses back to config.
std::string FormatSimUnitConfig(const SimUnitConfig& config);

std::filesystem::path SimConfigPath(const std::filesystem::path& folder);
// Throws Error when unit.ini is missing or malformed.
SimUnitConfig ReadSimUnitConfig(const std::filesystem::path& folder);
void WriteSimUnitConfig(const std::filesystem::path& folder, const SimUnitConfig& config);

}  // namespace zelfw::sim
