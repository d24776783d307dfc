#pragma once
// zelfwupd-cli update with several units: one child process per unit (the
// link to a unit is one per process), each running "update --json" in a
// folder of its own named by the unit's serial number, where it appends its
// zelFWUpd.log and keeps its NAND backup. The parent reads the children's
// event streams, shows one line per unit (or one JSON stream with the serial
// on every event) and ends with a table of the outcomes.
#include <string>
#include <vector>

namespace zelfw::cli {

struct ManyUnitsOptions {
  std::vector<std::string> units;  // as given with --unit; empty with --all
  bool all = false;
  std::string package_dir;
  std::string logs_dir;  // holds one folder per serial number
  bool json = false;
  bool require_signature = false;  // passed on to every unit's run
  std::string history;             // --history, passed on to every unit's run
};

// Exit status: 0 when every unit finished, 1 when any failed or was
// disconnected, else 4 when any undid transactions; 2 for a bad unit choice
// (no unit plugged in, two units with one serial number).
int RunManyUnits(const ManyUnitsOptions& options);

}  // namespace zelfw::cli
