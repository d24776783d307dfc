#pragma once
// The runs the explorer records: a package, the unit it goes onto and the
// files on the PC beside them, with what each target holds before and after.
#include <filesystem>
#include <string>
#include <vector>

#include "tools/fault_sweep/sweep_package.h"

namespace zelfw::crash {

using sweep::Item;

struct Scenario {
  std::string name;
  std::string model;
  std::string nand = "16x512";
  uint64_t hdd_free = 0;  // 0: the default volume
  bool nand_step = false;
  bool route_files = false;
  std::vector<Item> items;
};

std::vector<Scenario> AllScenarios();

// Writes the package (zelFWUpd.xml, payload, handler) into dir.
void WriteScenarioPackage(const Scenario& s, const std::filesystem::path& dir, const std::filesystem::path& handler);
// Writes the unit's files as a tree for "sim-unit create --files".
void WriteScenarioUnitFiles(const Scenario& s, const std::filesystem::path& dir);
// The route files and a user's file in the desktop map product's folder
// (relative to root, old bytes), and the settings file that names it.
std::vector<std::pair<std::string, std::string>> ScenarioPcFiles(const Scenario& s, const std::filesystem::path& root);

}  // namespace zelfw::crash
