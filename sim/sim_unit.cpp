/*
 * Creates, opens and inspects a unit that lives in a folder. CreateSimUnit checks the settings,
 * writes the files and empties the folder again if a step fails; OpenSimUnit later builds a
 * SimRemoteApi over the same folder. Whether the unit is plugged in is kept as a marker file, so
 * separate programs working on one folder agree about it.
 */
#include "sim/sim_unit.h"

#include <fmt/format.h>

#include "platform/base/error.h"
#include "platform/text/text.h"
#include "platform/base/undo_guard.h"
#include "sim/sim_ini.h"
#include "sim/sim_nand.h"
#include "sim/sim_registry.h"
#include "sim/sim_remote_api.h"
#include "sim/sim_shell.h"
#include "sim/sim_state.h"

namespace zelfw::sim {
namespace {

constexpr const char* kUnpluggedMarker = "unplugged";
constexpr std::string_view kSpecPrefix = "sim:";

// Formatting and parsing again puts the settings through the same checks as a unit.ini read from
// disk, before anything is written.
SimUnitConfig Validated(const SimUnitConfig& config) {
  try {
    return ParseSimUnitConfig(FormatSimUnitConfig(config));
  } catch (const Error& e) {
    throw Error(std::string("Invalid simulated unit settings: ") + e.what());
  }
}

}  // namespace

SimUnitConfig ConfigFromOptions(const SimUnitOptions& options) {
  SimUnitConfig config;
  config.model = options.model;
  config.serial = options.serial.empty() ? options.model + "ABCDEFGHIJK" : options.serial;
  config.root_size = options.object_store_size;
  config.hdd_size = options.hdd_size;
  config.nand_blocks = options.nand_blocks;
  config.nand_block_size = options.nand_block_size;
  return config;
}

std::string SimUnitModelFile(const SimUnitConfig& config) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<Unit>\r\n"
      "  <Model>{}</Model>\r\n"
      "  <SerialNumber>{}</SerialNumber>\r\n"
      "</Unit>\r\n",
      config.model, config.serial);
}

void CreateSimUnit(const std::filesystem::path& folder, const SimUnitOptions& options) {
  CreateSimUnit(folder, ConfigFromOptions(options));
}

void CreateSimUnit(const std::filesystem::path& folder, const SimUnitConfig& requested) {
  const SimUnitConfig config = Validated(requested);
  std::error_code ec;
  // A folder that doesn't exist yet passes, as does an existing empty one.
  if (std::filesystem::exists(folder, ec) && !std::filesystem::is_empty(folder, ec))
    throw Error("Folder is not empty: " + folder.string());
  std::filesystem::create_directories(folder / "fs" / "HDD" / "APP", ec);
  std::filesystem::create_directories(folder / "firmware", ec);
  if (ec) throw Error("Couldn't create " + folder.string());
  // a half-made unit is emptied again unless the creation completed
  UndoGuard empty_folder([&folder] {
    // Removes the folder's contents but not the folder itself, even if it was created above.
    // Errors are ignored, so the failure that led here is the one the caller sees.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
      std::filesystem::remove_all(entry.path(), ignored);
  });

  WriteSimUnitConfig(folder, config);
  WriteFileAtomically(folder / "fs" / "HDD" / "APP" / "Unit.xml", SimUnitModelFile(config));
  SimRegistry::Keys keys;
  if (config.shell_key) {
    // Built by hand, so the map keys must already be in the lower-case form that lookups use; the
    // spelling to show goes into name and into the first half of each value pair.
    SimRegistry::Key& shell = keys[ToLowerAscii(kSimShellKey)];
    shell.name = kSimShellKey;
    shell.values["mode"] = {"Mode", DwordValue(0)};
    shell.values["progress"] = {"Progress", DwordValue(0)};
  }
  WriteFileAtomically(folder / "registry.ini", FormatRegistryText(keys));
  WriteSimNandImage(folder / "nand.img", config.nand_blocks, config.nand_block_size);
  WriteSimUnitState(folder, SimUnitState{});
  // Must stay the last step: a throw anywhere above leaves the guard armed and the folder is
  // emptied.
  empty_folder.Commit();
}

std::unique_ptr<RemoteApi> OpenSimUnit(const std::filesystem::path& folder) {
  SimUnitConfig config = ReadSimUnitConfig(folder);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder / "fs", ec)) throw Error("Not a simulated unit: " + folder.string());
  return std::make_unique<SimRemoteApi>(folder, std::move(config));
}

std::optional<std::filesystem::path> ParseSimUnitSpec(std::string_view spec) {
  // substr cuts its length to what is there, so a spec shorter than the prefix just compares
  // unequal. "sim:/tmp/u" gives "/tmp/u", and "sim:" alone gives nullopt.
  if (spec.substr(0, kSpecPrefix.size()) != kSpecPrefix || spec.size() == kSpecPrefix.size()) return std::nullopt;
  return std::filesystem::path(spec.substr(kSpecPrefix.size()));
}

void SetSimUnitPlugged(const std::filesystem::path& folder, bool plugged) {
  const std::filesystem::path marker = folder / kUnpluggedMarker;
  std::error_code ec;
  if (plugged) {
    // Removing a marker that isn't there is no error, so plugging in a unit twice is fine.
    std::filesystem::remove(marker, ec);
    if (ec) throw Error("Couldn't plug in " + folder.string());
  } else {
    WriteFileAtomically(marker, "");
  }
}

bool IsSimUnitPresent(const std::filesystem::path& folder) {
  // The error_code overloads report failure as false instead of throwing. The marker counts by its
  // existence; its content is not read.
  std::error_code ec;
  return std::filesystem::is_regular_file(SimConfigPath(folder), ec) &&
         !std::filesystem::exists(folder / kUnpluggedMarker, ec);
}

SimUnitIdentity ReadSimUnitIdentity(const std::filesystem::path& folder) {
  SimUnitConfig config = ReadSimUnitConfig(folder);
  return {config.serial, config.vendor_id, config.product_id};
}

}  // namespace zelfw::sim
