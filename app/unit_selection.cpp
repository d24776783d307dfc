#include "app/unit_selection.h"

#include <cstdlib>

#include "device/fw_rapi.h"
#include "platform/base/error.h"
#include "sim/sim_unit.h"

namespace zelfw {
namespace {

std::filesystem::path ParseUnitOption(const std::string& value, const char* origin) {
  std::optional<std::filesystem::path> folder = sim::ParseSimUnitSpec(value);
  if (!folder)
    throw Error(std::string("Unknown unit \"") + value + "\" (" + origin +
                "); expected sim:FOLDER");
  return *folder;
}

std::filesystem::path DefaultUnitFolder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && *data_home == '/') return std::filesystem::path(data_home) / "zelfwupd" / "sim-unit";
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw Error("Neither XDG_DATA_HOME nor HOME is set; choose a unit with --unit sim:FOLDER");
  return std::filesystem::path(home) / ".local" / "share" / "zelfwupd" / "sim-unit";
}

}  // namespace

UnitChoice ChooseUnit(const std::string& unit_option,
                      const std::filesystem::path& sample_unit_files) {
  if (!unit_option.empty()) return {ParseUnitOption(unit_option, "--unit"), {}};
  if (const char* env = std::getenv("ZELFW_UNIT"); env && *env)
    return {ParseUnitOption(env, "ZELFW_UNIT"), {}};

  UnitChoice choice{DefaultUnitFolder(), {}};
  if (!std::filesystem::exists(choice.sim_folder)) {
    sim::CreateSimUnit(choice.sim_folder, sim::SimUnitOptions{});
    std::error_code ec;
    if (!sample_unit_files.empty() && std::filesystem::is_directory(sample_unit_files, ec))
      std::filesystem::copy(sample_unit_files, choice.sim_folder / "fs",
                            std::filesystem::copy_options::recursive |
                                std::filesystem::copy_options::overwrite_existing);
    choice.notice = "Created a simulated unit (model " + sim::SimUnitOptions{}.model + ") in " +
                    choice.sim_folder.string();
  }
  return choice;
}

std::optional<std::string> UnitModelCode(const UnitChoice& choice) {
  if (!sim::IsSimUnitPresent(choice.sim_folder)) return std::nullopt;
  try {
    // the model code is how the unit's USB serial number begins
    return sim::ReadSimUnitIdentity(choice.sim_folder).serial.substr(0, 4);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<std::string> UnitSerial(const UnitChoice& choice) {
  if (!sim::IsSimUnitPresent(choice.sim_folder)) return std::nullopt;
  try {
    return sim::ReadSimUnitIdentity(choice.sim_folder).serial;
  } catch (const Error&) {
    return std::nullopt;
  }
}

void InstallUnitLink(const UnitChoice& choice) {
  std::filesystem::path folder = choice.sim_folder;
  SetRemoteApiFactory([folder] { return sim::OpenSimUnit(folder); });
}

}  // namespace zelfw
