/*
 * Turns the PACKAGE argument and --package-dir into a folder that holds a package, and refuses
 * paths that cannot be one. CheckPackageArgument looks at the path as it was typed, PackageFolder
 * then picks the folder from what was given, and UnusablePackageFolder looks inside that folder
 * before it is read. Nothing is kept between the calls, and the file system tests take an error
 * code, so a path that cannot be examined counts as absent and throws nothing.
 */
#include "app/cli/package_argument.h"

#include <cctype>
#include <filesystem>

#include "platform/lang/language.h"
#include "platform/output/output.h"

namespace zelfw::cli {
namespace {

constexpr const char* kPackageFile = "zelFWUpd.xml";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string CheckPackageArgument(const std::string& value) {
  const std::filesystem::path named(value);
  std::error_code ec;
  if (std::filesystem::is_directory(named, ec)) {
    // a folder that is itself called zelFWUpd.xml is not the package file
    if (Lower(named.filename().string()) == Lower(kPackageFile) &&
        !std::filesystem::exists(named / kPackageFile, ec))
      return "Not a package file but a folder: " + value;
    return {};
  }
  if (!std::filesystem::is_regular_file(named, ec)) return "Package not found: " + value;
  if (Lower(named.filename().string()) != Lower(kPackageFile))
    return "Not a package folder nor its " + std::string(kPackageFile) + ": " + value;
  return {};
}

std::string PackageFolder(const std::string& package, const std::string& package_dir,
                          const std::string& exe_dir) {
  if (!package_dir.empty()) return package_dir;
  if (package.empty()) return exe_dir;
  const std::filesystem::path named(package);
  std::error_code ec;
  if (std::filesystem::is_directory(named, ec)) return package;
  const std::filesystem::path folder = named.parent_path();
  // A bare file name has an empty parent path, so "zelFWUpd.xml" gives "." and "out/zelFWUpd.xml"
  // gives "out".
  return folder.empty() ? std::string(".") : folder.string();
}

std::string UnusablePackageFolder(const std::string& folder) {
  const std::filesystem::path file = std::filesystem::path(folder) / kPackageFile;
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec))
    return FormatText(LoadLanguageString(text_id::kCliPackageFileIsFolder), file.string());
  return {};
}

}  // namespace zelfw::cli
