#include "app/program_start.h"

#include <filesystem>

namespace zelfw {

std::string ProgramDir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path().string() : exe.parent_path().string();
}

UnitChoice StartUnit(const std::string& unit_option, const std::string& program_dir) {
  UnitChoice unit = ChooseUnit(unit_option, std::filesystem::path(program_dir) / "sample-unit");
  InstallUnitLink(unit);
  return unit;
}

}  // namespace zelfw
