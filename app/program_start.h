#pragma once
// The start both programs share: the folder they run from (where the
// language libraries and the sample unit lie), the package they run and the
// unit they talk to.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/unit_selection.h"

namespace zelfw {

// The folder of the running program (the current directory if it cannot be told).
std::string ProgramDir();

// The sample unit's files from which the default unit is made: "sample-unit"
// beside the program, or, installed, share/zelfwupd/sample-unit beside the
// program's lib/zelfwupd. Empty when neither exists.
std::filesystem::path SampleUnitFiles(const std::filesystem::path& program_dir);

// Chooses the unit from the option, $ZELFW_UNIT or the default, and makes it
// the link. A default unit made on first use gets the sample unit's files
// (SampleUnitFiles); the choice's notice says so. Throws Error on a
// malformed choice.
UnitChoice StartUnit(const std::string& unit_option, const std::string& program_dir);

// The name of a package's document; its folder is the package folder.
inline constexpr const char* kPackageFileName = "zelFWUpd.xml";

bool HoldsPackage(const std::filesystem::path& folder);

// The package folder named on a command line: a folder, or the package's
// zelFWUpd.xml in it. Made absolute, so that it can be remembered. Throws
// Error with text 10542 for anything else.
std::filesystem::path PackageFolderArgument(const std::string& argument);

// How a program was told where its package is.
struct PackageFolderRequest {
  std::string argument;     // the package named on the command line ("" if none)
  std::string package_dir;  // --package-dir ("" if not given)
  std::filesystem::path program_dir;
};

// Asks the user for a package folder, starting at `start` (the one chosen
// last, or empty); nullopt when the user declines.
using AskPackageFolder =
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& start)>;

// The argument, else --package-dir, else the program's folder when it holds
// a package; else the user is asked, and the folder chosen is remembered in
// the settings store for the next time. nullopt when the user declines.
// Throws Error for an argument that names no package.
std::optional<std::filesystem::path> ChoosePackageFolder(const PackageFolderRequest& request,
                                                         const AskPackageFolder& ask);

// The package folder chosen last through ChoosePackageFolder's question
// (empty when none was chosen yet), kept under the program's own settings key.
std::filesystem::path LastPackageFolder();
inline constexpr std::string_view kSettingLastPackageFolder = "LastPackageFolder";

// The program's version, as its build names it.
const char* ProgramVersion();

}  // namespace zelfw
