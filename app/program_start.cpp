/*
 * Works out where the program lies, which unit it talks to and which package it runs. StartUnit
 * passes the sample files found near the program to ChooseUnit and installs the result as the
 * link, so it must come before any talk with the unit. ChoosePackageFolder takes the first source
 * that applies, and checks a typed argument or a user's answer through PackageFolderArgument,
 * which throws Error. Only the answer is kept in the settings store, where LastPackageFolder finds
 * it for the next question.
 */
#include "app/program_start.h"

#include <filesystem>

#include "platform/base/error.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "platform/settings/settings_store.h"

namespace zelfw {

namespace fs = std::filesystem;

std::string ProgramDir() {
  std::error_code ec;
  // Linux keeps this link to the running executable, so the result does not depend on how the
  // program was called.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path().string() : exe.parent_path().string();
}

fs::path SampleUnitFiles(const fs::path& program_dir) {
  std::error_code ec;
  // The first existing folder wins. From /usr/lib/zelfwupd the second candidate normalizes to
  // /usr/share/zelfwupd/sample-unit.
  for (const fs::path& files :
       {program_dir / "sample-unit", program_dir / ".." / ".." / "share" / "zelfwupd" / "sample-unit"}) {
    if (fs::is_directory(files, ec)) return files.lexically_normal();
  }
  return {};
}

UnitChoice StartUnit(const std::string& unit_option, const std::string& program_dir) {
  UnitChoice unit = ChooseUnit(unit_option, SampleUnitFiles(program_dir));
  InstallUnitLink(unit);
  return unit;
}

bool HoldsPackage(const fs::path& folder) {
  std::error_code ec;
  // With the error code overload, a folder that is missing or cannot be read counts as holding no
  // package instead of throwing.
  return fs::is_regular_file(folder / kPackageFileName, ec);
}

fs::path PackageFolderArgument(const std::string& argument) {
  std::error_code ec;
  // In /home/u, "pkg/zelFWUpd.xml" and "pkg/" both end as /home/u/pkg, provided the document is
  // there.
  fs::path path = fs::absolute(argument, ec).lexically_normal();
  if (!ec && path.has_filename() && path.filename() == kPackageFileName &&
      fs::is_regular_file(path, ec))
    return path.parent_path();
  // "folder/" normalizes to a path with an empty file name
  if (!path.has_filename()) path = path.parent_path();
  if (!ec && HoldsPackage(path)) return path;
  throw Error(FormatText(LoadLanguageString(text_id::kNotAPackage), argument));
}

fs::path LastPackageFolder() {
  return SettingsStore().QueryStringValue(kOwnSettingsKey, kSettingLastPackageFolder).value_or("");
}

std::optional<fs::path> ChoosePackageFolder(const PackageFolderRequest& request,
                                            const AskPackageFolder& ask) {
  // The argument is checked and made absolute, while package_dir is passed on as given.
  if (!request.argument.empty()) return PackageFolderArgument(request.argument);
  if (!request.package_dir.empty()) return fs::path(request.package_dir);
  // installed, nothing lies beside the program: the user names the package
  if (HoldsPackage(request.program_dir) || !ask) return request.program_dir;
  std::optional<fs::path> chosen = ask(LastPackageFolder());
  if (!chosen) return std::nullopt;
  // Checked before it is stored, so a wrong answer throws and the folder remembered earlier stays.
  fs::path folder = PackageFolderArgument(chosen->string());
  // a store that cannot be written only costs the next start its starting point
  SettingsStore().SetValue(kOwnSettingsKey, kSettingLastPackageFolder,
                           RegistryValue::String(folder.string()));
  return folder;
}

const char* ProgramVersion() { return ZELFW_VERSION; }

}  // namespace zelfw
