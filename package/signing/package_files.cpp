/*
 * Works out from a package's XML which PC files it uses and under which name the manifest lists
 * each. FilesThePackageUses collects the paths, and NameFor turns them into names by comparing
 * normalized absolute paths; ManifestNameToPcPath goes the other way. The program folder is shared
 * state that is switched for the length of the collection, so two collections must not overlap.
 */
#include "package/signing/package_files.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <string_view>

#include "package/program_folder.h"
#include "platform/base/undo_guard.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPackageXml = "zelFWUpd.xml";
constexpr const char* kLicence = "License.rtf";
// Elements whose "source-path" and "file" name a PC file that is copied to
// the unit: file updates and firmware images. Removals and INI updates name
// unit files.
constexpr std::string_view kTopLevelPayloads[] = {"zelFWUpdateFile", "zelFWSLUpdate", "zelFWBLUpdate",
                                                  "zelFWOSUpdate", "zelFWGPSUpdate"};
constexpr std::string_view kTransactionPayloads[] = {"zelFWUpdateFile"};

std::string NameFor(const std::string& pc_path, const std::string& package_dir) {
  const fs::path file = fs::path(ComparablePath(pc_path));
  const fs::path folder = fs::path(ComparablePath(package_dir));
  const fs::path relative = file.lexically_relative(folder);
  // With the package in /pkg, /pkg/fw/a.bin becomes "fw/a.bin". /other/a.bin would become
  // "../other/a.bin", so its first part is ".." and the absolute path is the name instead.
  if (!relative.empty() && *relative.begin() != "..") return relative.generic_string();
  return file.generic_string();
}

void AddPayloads(const XmlNode& parent, std::span<const std::string_view> names,
                 std::vector<std::string>& out) {
  for (std::string_view name : names) {
    auto nodes = SelectNodes(parent, name);
    if (!nodes) continue;
    for (const XmlNode& node : *nodes) {
      std::string file;
      std::string source;
      // A node needs both attributes to name a payload; one that lacks either adds nothing.
      if (GetAttributeText(node, "file", file) != 0 || GetAttributeText(node, "source-path", source) != 0)
        continue;
      out.push_back(ComposePcSourcePath(source, file));
    }
  }
}

}  // namespace

std::string ComparablePath(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) absolute = path;
  return absolute.lexically_normal().string();
}

std::string ManifestNameToPcPath(const std::string& name, const std::string& package_dir) {
  // An absolute name stands for itself, which matches what NameFor gives for a file outside the
  // folder.
  if (!name.empty() && name.front() == '/') return name;
  return (fs::path(package_dir) / name).string();
}

std::vector<PackageFile> FilesThePackageUses(const XmlDocument& dom, const std::string& package_dir) {
  const std::string saved_folder = ProgramFolder();
  SetProgramFolder(package_dir);
  // Puts the folder back on an exception too. It captures by reference, so saved_folder has to be
  // declared before it.
  UndoGuard restore([&] { SetProgramFolder(saved_folder); });

  std::vector<PackageFile> files;
  const auto add = [&](const std::string& pc_path, bool before_run) {
    const std::string name = NameFor(pc_path, package_dir);
    auto it = std::find_if(files.begin(), files.end(), [&](const PackageFile& f) { return f.name == name; });
    if (it == files.end()) files.push_back({name, pc_path, before_run});
    else it->checked_before_run = it->checked_before_run || before_run;
  };
  add(PathBelowProgramFolder(kPackageXml), true);

  // the document element as the update selects it: by its exact name
  const XmlNode root = SelectSingleNode(dom.AsNode(), "zelFWUpdate");
  if (root) {
    std::string handler;
    if (GetAttributeText(root, "device-handler", handler) == 0 && !handler.empty())
      add(PathBelowProgramFolder(handler), true);
    std::vector<std::string> payloads;
    AddPayloads(root, kTopLevelPayloads, payloads);
    if (auto transactions = SelectNodes(root, "zelFWUpdateTransaction"))
      for (const XmlNode& t : *transactions) AddPayloads(t, kTransactionPayloads, payloads);
    for (const std::string& p : payloads) add(p, false);
  }
  const std::string licence = PathBelowProgramFolder(kLicence);
  std::error_code ec;
  if (fs::exists(licence, ec)) add(licence, true);
  return files;
}

}  // namespace zelfw
