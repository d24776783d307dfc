#pragma once
// The files a package uses, as its XML names them: zelFWUpd.xml itself, the
// device handler, every payload a file update or firmware image takes from
// the PC (top-level and in transactions), and License.rtf when the folder
// has one. These are the files a signed package's manifest must list.
#include <string>
#include <vector>

#include "package/xml/xml.h"

namespace zelfw {

struct PackageFile {
  // The manifest's name of the file: relative to the package's folder with
  // '/' between folders, or the absolute PC path of a file outside it.
  std::string name;
  // The file on this PC, as the copy that reads it names it.
  std::string pc_path;
  // Read once before the run (the XML, the handler, the agreement): checked
  // whole before the unit is touched. Payloads are checked as they are copied.
  bool checked_before_run = false;
};

// package_dir is the folder of zelFWUpd.xml; the program folder is set to
// it while the names are worked out, and put back after. Duplicates (one
// payload named twice) are listed once.
std::vector<PackageFile> FilesThePackageUses(const XmlDocument& dom, const std::string& package_dir);

// The file a manifest name stands for in package_dir.
std::string ManifestNameToPcPath(const std::string& name, const std::string& package_dir);

// A path in the one form both sides of a comparison use: absolute, without
// "." and ".." parts.
std::string ComparablePath(const std::string& path);

}  // namespace zelfw
