#pragma once
// Chooses which unit the program talks to and installs it as the link of
// the remote-API wrapper: "--unit sim:FOLDER", else $ZELFW_UNIT, else the
// simulated unit in $XDG_DATA_HOME/zelfwupd/sim-unit (made from the sample
// unit on first use).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelfw {

struct UnitChoice {
  std::filesystem::path sim_folder;  // the simulated unit's folder
  std::string notice;                // said on screen, e.g. that a unit was created
};

// unit_option is the value of --unit ("" when not given). The default unit,
// when it has to be made, gets a copy of sample_unit_files (the sample unit's
// file tree staged beside the program, "sample-unit") as its files, when that
// folder exists. Throws Error on a malformed choice.
UnitChoice ChooseUnit(const std::string& unit_option,
                      const std::filesystem::path& sample_unit_files = {});

// The model code of the chosen unit as its device path carries it (the
// first four characters of its USB serial); nullopt when it is not plugged in.
std::optional<std::string> UnitModelCode(const UnitChoice& choice);

// The USB serial number of the chosen unit; nullopt when it is not plugged in.
std::optional<std::string> UnitSerial(const UnitChoice& choice);

// The units plugged in now, as --unit values, for updating them all at once:
// the simulated units listed in $ZELFW_UNITS (folders separated by ':'),
// else every simulated unit in a folder of its own under
// $XDG_DATA_HOME/zelfwupd/, where the default unit lives; then the units on
// USB that udev reports ("usb:SERIAL").
std::vector<std::string> PluggedUnits();

// Makes GetFWRAPI use the chosen unit.
void InstallUnitLink(const UnitChoice& choice);

}  // namespace zelfw
