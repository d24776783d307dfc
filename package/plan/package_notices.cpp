#include "package/plan/package_notices.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <string_view>

#include "package/create_children.h"
#include "package/ini_file_item.h"
#include "platform/io/regular_file.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRoot = "zelFWUpdate";
constexpr std::string_view kTransaction = "zelFWUpdateTransaction";
constexpr std::string_view kIniUpdate = "zelFWINIUpdate";

// The path with every link of its existing part resolved.
fs::path RealPath(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path real = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : real;
}

bool Known(std::span<const ChildKind> table, std::string_view name) {
  return std::any_of(table.begin(), table.end(), [&](const ChildKind& k) { return k.element == name; });
}

void AddUnknown(const XmlNode& parent, std::span<const ChildKind> table, std::vector<XmlNode>& out) {
  for (const XmlNode& child : ChildElements(parent)) {
    const std::string name = child.Name();
    if (!Known(table, name)) {
      out.push_back(child);
      continue;
    }
    if (name == kTransaction) AddUnknown(child, TransactionChildKinds(), out);
    if (name == kIniUpdate) AddUnknown(child, IniFileChildKinds(), out);
  }
}

}  // namespace

std::vector<PackageFile> FilesOutsidePackage(const std::vector<PackageFile>& files,
                                             const std::string& package_dir) {
  const fs::path folder = RealPath(package_dir.empty() ? std::string(".") : package_dir);
  std::vector<PackageFile> outside;
  for (const PackageFile& file : files) {
    const fs::path relative = RealPath(file.pc_path).lexically_relative(folder);
    if (relative.empty() || *relative.begin() == ".." || relative.is_absolute())
      outside.push_back(file);
  }
  return outside;
}

std::vector<PackageFile> FilesNotRegular(const std::vector<PackageFile>& files) {
  std::vector<PackageFile> found;
  for (const PackageFile& file : files) {
    std::error_code ec;
    const fs::file_status status = fs::status(file.pc_path, ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) found.push_back(file);
  }
  return found;
}

std::vector<XmlNode> UnknownElements(const XmlDocument& dom) {
  std::vector<XmlNode> unknown;
  const XmlNode root = dom.DocumentElement();
  if (!root || root.Name() != kRoot) return unknown;
  AddUnknown(root, PackageChildKinds(), unknown);
  return unknown;
}

std::vector<std::string> PackageNotices(const XmlDocument& dom, const std::string& package_dir) {
  std::vector<std::string> notices;
  for (const PackageFile& file : FilesOutsidePackage(FilesThePackageUses(dom, package_dir), package_dir))
    notices.push_back(FormatText(LoadLanguageString(text_id::kPackageFileOutside), file.pc_path));
  for (const XmlNode& node : UnknownElements(dom))
    notices.push_back(FormatText(LoadLanguageString(text_id::kCheckUnknownElement), node.Name()));
  return notices;
}

}  // namespace zelfw
