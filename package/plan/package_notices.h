#pragma once
// What a run tells about a package before the unit is touched, beside what
// it refuses: the PC files it takes from outside the package's folder (an
// absolute path, "..", a link leading out), the names that are no regular
// file (a device, FIFO or socket: never read), and the elements it does not
// know and so leaves out. The update, the dry run, the package check and the
// welcome page all ask here, so that they agree.
#include <string>
#include <vector>

#include "package/signing/package_files.h"
#include "package/xml/xml.h"

namespace zelfw {

// The files of FilesThePackageUses whose real place (after links) is not
// inside the real package folder.
std::vector<PackageFile> FilesOutsidePackage(const std::vector<PackageFile>& files,
                                             const std::string& package_dir);

// The files that exist but are no regular file (after links).
std::vector<PackageFile> FilesNotRegular(const std::vector<PackageFile>& files);

// The elements of a package document that no item is made of: under the
// root, in a transaction and in an INI update (names are matched exactly).
std::vector<XmlNode> UnknownElements(const XmlDocument& dom);

// The notices of a run, in the user's language: each outside file, then
// each unknown element.
std::vector<std::string> PackageNotices(const XmlDocument& dom, const std::string& package_dir);

}  // namespace zelfw
