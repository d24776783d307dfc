/*
 * Turns the command line, the environment or a default into the simulated unit's folder, and
 * answers questions about that unit. ChooseUnit comes first; its UnitChoice is what the model,
 * serial and link functions work on, and InstallUnitLink has the remote API open that folder.
 * PluggedUnits stands apart: it takes no choice and looks up simulated and USB units afresh on
 * each call.
 */
#include "app/unit_selection.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "device/fw_rapi.h"
#include "device/usb/udev/udev_device_source.h"
#include "platform/base/error.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "platform/settings/settings_store.h"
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
  // A relative or empty XDG_DATA_HOME is passed over: /data gives /data/zelfwupd/sim-unit, while
  // data falls back to HOME.
  if (data_home && *data_home == '/') return std::filesystem::path(data_home) / "zelfwupd" / "sim-unit";
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw Error("Neither XDG_DATA_HOME nor HOME is set; choose a unit with --unit sim:FOLDER");
  return std::filesystem::path(home) / ".local" / "share" / "zelfwupd" / "sim-unit";
}

// The serial numbers of the units on USB: the third '#'-separated piece of
// each device path.
std::vector<std::string> UsbUnitSerials() {
  UsbUnitIds ids;
  ids.vendor = GetSetting(kSettingUsbVendorId, ids.vendor);
  ids.product = GetSetting(kSettingUsbProductId, ids.product);
  UdevDeviceSource source(ids);
  std::vector<std::string> serials;
  for (const std::string& path : source.PresentDevicePaths().value_or(std::vector<std::string>{})) {
    std::vector<std::string> pieces;
    std::istringstream in(path);
    // Empty pieces are not counted, so a#b##c yields c as the third; a path with fewer than three
    // is left out.
    for (std::string piece; std::getline(in, piece, '#');)
      if (!piece.empty()) pieces.push_back(piece);
    if (pieces.size() >= 3) serials.push_back(pieces[2]);
  }
  return serials;
}

}  // namespace

UnitChoice ChooseUnit(const std::string& unit_option,
                      const std::filesystem::path& sample_unit_files) {
  if (!unit_option.empty()) return {ParseUnitOption(unit_option, "--unit"), {}};
  if (const char* env = std::getenv("ZELFW_UNIT"); env && *env)
    return {ParseUnitOption(env, "ZELFW_UNIT"), {}};

  UnitChoice choice{DefaultUnitFolder(), {}};
  // An existing folder is used as it is, so the files are copied and the notice is given only on
  // the run that creates it.
  if (!std::filesystem::exists(choice.sim_folder)) {
    sim::CreateSimUnit(choice.sim_folder, sim::SimUnitOptions{});
    std::error_code ec;
    // The sample's files replace those of the same name that are already there. A failed copy
    // throws, as ec serves the folder check alone.
    if (!sample_unit_files.empty() && std::filesystem::is_directory(sample_unit_files, ec))
      std::filesystem::copy(sample_unit_files, choice.sim_folder / "fs",
                            std::filesystem::copy_options::recursive |
                                std::filesystem::copy_options::overwrite_existing);
    choice.notice = FormatText(LoadLanguageString(text_id::kCliDefaultUnitCreated),
                               sim::SimUnitOptions{}.model, choice.sim_folder.string());
  }
  return choice;
}

std::optional<std::string> UnitModelCode(const UnitChoice& choice) {
  // The unit can go away between this check and the read; an Error from the read therefore also
  // counts as not plugged in.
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

std::vector<std::string> PluggedUnits() {
  std::vector<std::filesystem::path> folders;
  // A non-empty list replaces the folder scan and keeps its order; /a::/b gives /a and /b.
  if (const char* list = std::getenv("ZELFW_UNITS"); list && *list) {
    std::istringstream in(list);
    for (std::string folder; std::getline(in, folder, ':');)
      if (!folder.empty()) folders.emplace_back(folder);
  } else {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(DefaultUnitFolder().parent_path(), ec))
      if (entry.is_directory(ec)) folders.push_back(entry.path());
    // Directory order is unspecified; sorting keeps the list the same from call to call.
    std::sort(folders.begin(), folders.end());
  }
  std::vector<std::string> units;
  for (const std::filesystem::path& folder : folders)
    if (sim::IsSimUnitPresent(folder)) units.push_back("sim:" + std::filesystem::absolute(folder).string());
  for (const std::string& serial : UsbUnitSerials()) units.push_back("usb:" + serial);
  return units;
}

void InstallUnitLink(const UnitChoice& choice) {
  std::filesystem::path folder = choice.sim_folder;
  // The lambda keeps its own copy of the folder, since it can run after choice is gone; the unit
  // is opened when the factory is called, not here.
  SetRemoteApiFactory([folder] { return sim::OpenSimUnit(folder); });
}

}  // namespace zelfw
