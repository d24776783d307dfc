#pragma once
// A check of an update package without a unit, for the people who build
// packages: what the update would refuse or silently ignore, and the plan
// of what it would do.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/plan/package_plan.h"

namespace zelfw {

struct XmlParseError;

enum class CheckSeverity { Error, Warning };

struct CheckFinding {
  CheckSeverity severity = CheckSeverity::Error;
  uint32_t line = 0;    // in the package file; 0 when it concerns no element
  uint32_t column = 0;  // where the parser stopped; the text then tells the position itself
  std::string text;     // in the user's language
};

struct PackageCheck {
  std::string package_path;
  std::vector<CheckFinding> findings;  // in the order found
  PackagePlan plan;                    // of the items that loaded

  size_t Count(CheckSeverity severity) const;
  bool ok() const { return Count(CheckSeverity::Error) == 0; }
};

// Checks zelFWUpd.xml in package_dir and the files it names, and plans it.
// The items measure unit files while they load: the wrapper (GetFWRAPI)
// should be one without a unit (MakeAbsentUnitApi). The program folder is
// package_dir while the check runs and is put back after it.
PackageCheck CheckPackage(const std::string& package_dir);
// The same for the bytes xml of a zelFWUpd.xml, as if they were the file of
// package_dir (the files it names are looked for there).
PackageCheck CheckPackageXml(const std::string& package_dir, std::string_view xml);
// The same, also handing back where the bytes failed to parse, if they did.
PackageCheck CheckPackageXml(const std::string& package_dir, std::string_view xml,
                             XmlParseError& parse_error);

}  // namespace zelfw
