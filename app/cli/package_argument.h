#pragma once
// The PACKAGE argument that update and package check share: the package's
// folder or its zelFWUpd.xml.
#include <string>

namespace zelfw::cli {

// "" when value names a package folder or a file called zelFWUpd.xml (in any
// case); else why not, for the command line's error.
std::string CheckPackageArgument(const std::string& value);

// The package's folder: --package-dir, else the PACKAGE argument's folder,
// else the program's.
std::string PackageFolder(const std::string& package, const std::string& package_dir,
                          const std::string& exe_dir);

// Why the package in folder cannot be read ("" when it can be tried): its
// zelFWUpd.xml is a folder, say, which the engine would report in words of
// the C++ library.
std::string UnusablePackageFolder(const std::string& folder);

}  // namespace zelfw::cli
