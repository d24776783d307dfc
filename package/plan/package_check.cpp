#include "package/plan/package_check.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string_view>

#include "device/unit_path.h"
#include "package/create_children.h"
#include "package/ini_file_item.h"
#include "package/plan/package_notices.h"
#include "package/program_folder.h"
#include "package/update_package.h"
#include "package/xml/xml.h"
#include "platform/formats/ini/private_profile.h"
#include "platform/output/output.h"
#include "platform/text/text.h"

namespace zelfw {
namespace {

constexpr std::string_view kRoot = "zelFWUpdate";
constexpr std::string_view kTransaction = "zelFWUpdateTransaction";
constexpr std::string_view kIniUpdate = "zelFWINIUpdate";
constexpr std::string_view kFileUpdate = "zelFWUpdateFile";
constexpr std::string_view kRemoveFile = "zelFWRemoveFile";

// The attributes each element is read with. Missing file attributes are
// told by the items as they load; an INI edit reads its own only when it
// runs, so the check asks for them.
struct ElementAttributes {
  std::string_view element;
  // Unused slots are empty views, which Contains and CheckAttributes pass over.
  std::array<std::string_view, 3> known;
  std::array<std::string_view, 3> required_here;
};

// The root's two attributes are not listed as required, because CheckRoot reports them with texts
// of their own.
constexpr ElementAttributes kAttributes[] = {
    {"zelFWUpdate", {"target-model", "device-handler"}, {}},
    {"zelFWRemoveFile", {"file", "source-path"}, {}},
    {"zelFWUpdateFile", {"file", "target-path", "source-path"}, {}},
    {"zelFWINIUpdate", {"file", "source-path"}, {}},
    {"zelFWINIAdd", {"section", "key", "value"}, {"section", "key", "value"}},
    {"zelFWINIDelete", {"section", "key"}, {"section"}},
    {"zelFWUpdateTransaction", {}, {}},
    {"zelFWBLUpdate", {"file", "source-path"}, {}},
    {"zelFWOSUpdate", {"file", "source-path"}, {}},
    {"zelFWSLUpdate", {"file", "source-path"}, {}},
    {"zelFWGPSUpdate", {"file", "source-path"}, {}},
};

// Null means the name is no known element at all. CheckChildren uses that to tell a known element
// in the wrong place from an image kind nobody knows.
const ElementAttributes* AttributesOf(std::string_view element) {
  for (const ElementAttributes& row : kAttributes)
    if (row.element == element) return &row;
  return nullptr;
}

bool Contains(const std::array<std::string_view, 3>& names, std::string_view name) {
  // Without the test for an empty name, the empty padding slots would match it.
  return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

// Children are selected by their exact names; a name in the table only by
// case is never built either.
bool InTable(std::span<const ChildKind> table, std::string_view name) {
  return std::any_of(table.begin(), table.end(),
                     [&](const ChildKind& kind) { return kind.element == name; });
}

std::optional<std::string> AttributeOf(const XmlNode& node, std::string_view name) {
  std::string value;
  if (GetAttributeText(node, name, value) != 0) return std::nullopt;
  return value;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string::npos; }

// A name the INI file would hold as nothing: names are written trimmed.
bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Opens the file and reads its first block: enough to tell a file that is
// there and readable from a missing one, a folder or one without rights.
bool Readable(const std::string& path) {
  // The error_code overload makes a missing or unreachable path return false instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::array<char, 4096> block;
  in.read(block.data(), block.size());
  // A file shorter than the block sets the end and fail bits but not the bad bit, so short and
  // even empty files count as readable.
  return !in.bad();
}

class Checker {
 public:
  explicit Checker(PackageCheck& result) : result_(result) {}

  void AddError(const XmlNode& at, std::string text) {
    Add(CheckSeverity::Error, at, std::move(text));
  }
  void AddWarning(const XmlNode& at, std::string text) {
    Add(CheckSeverity::Warning, at, std::move(text));
  }

  void CheckRoot(const XmlNode& root) {
    CheckAttributes(root);
    const std::optional<std::string> model = AttributeOf(root, "target-model");
    if (!model) AddError(root, LoadLanguageString(text_id::kCheckNoTargetModel));
    const std::optional<std::string> handler = AttributeOf(root, "device-handler");
    if (!handler) {
      // The handler path is resolved below the program folder, so the folder must already be set
      // to the package.
      AddError(root, LoadLanguageString(text_id::kCheckNoDeviceHandler));
    } else if (const std::string path = PathBelowProgramFolder(*handler); !Readable(path)) {
      AddError(root, FormatText(LoadLanguageString(text_id::kCheckFileUnreadable), path));
    }
    CheckChildren(root, PackageChildKinds(), true);
  }

  // Two items that change one unit file: each starts from the file as it
  // was, so only the last one's change stays.
  void CheckSameTargets() {
    std::map<std::string, std::pair<XmlNode, std::string>> first_by_path;
    for (const auto& [path, node] : changers_) {
      auto [it, inserted] = first_by_path.try_emplace(ToLowerAscii(path), node, path);
      if (inserted) continue;
      AddWarning(node, FormatText(LoadLanguageString(text_id::kCheckSameUnitFile),
                                  it->second.second, XmlLineOf(it->second.first), XmlLineOf(node)));
    }
  }

 private:
  void Add(CheckSeverity severity, const XmlNode& at, std::string text) {
    // Column 0, as only the line of an element is looked up.
    result_.findings.push_back({severity, XmlLineOf(at), 0, std::move(text)});
  }

  void CheckAttributes(const XmlNode& node) {
    const std::string name = node.Name();
    const ElementAttributes* row = AttributesOf(name);
    if (!row) return;
    // An unknown attribute is only a warning, while a missing required one below is an error.
    for (const std::string& attribute : AttributeNames(node))
      if (!Contains(row->known, attribute))
        AddWarning(
            node, FormatText(LoadLanguageString(text_id::kCheckUnknownAttribute), attribute, name));
    for (std::string_view required : row->required_here)
      if (!required.empty() && !AttributeOf(node, required))
        AddError(node, FormatText(LoadLanguageString(text_id::kCheckMissingAttribute), name,
                                  std::string(required)));
  }

  void CheckChildren(const XmlNode& parent, std::span<const ChildKind> table, bool top_level) {
    for (const XmlNode& child : ChildElements(parent)) {
      const std::string name = child.Name();
      // An element outside the table is reported and not entered, so nothing below it is checked.
      // At the top level "zelFWABCUpdate" is an error, as a misnamed image would go uninstalled;
      // inside a transaction it is only a warning. A nested "zelFWUpdate" has the same prefix and
      // ending but is in kAttributes, so it stays a warning.
      if (!InTable(table, name)) {
        // an unknown image kind looks like one the update leaves out
        const bool image_like = top_level && name.starts_with("zelFW") &&
                                name.ends_with("Update") && !AttributesOf(name);
        if (image_like)
          AddError(child, FormatText(LoadLanguageString(text_id::kCheckUnknownImageKind), name));
        else
          AddWarning(child, FormatText(LoadLanguageString(text_id::kCheckUnknownElement), name));
        continue;
      }
      CheckElement(child, name);
    }
  }

  // The caller has already found the name in its parent's table. Transactions and INI updates
  // recurse through CheckChildren with their own tables; image elements match no branch and get
  // the attribute check alone.
  void CheckElement(const XmlNode& node, const std::string& name) {
    CheckAttributes(node);
    if (name == kTransaction) {
      if (ChildElements(node).empty())
        AddWarning(node, LoadLanguageString(text_id::kCheckEmptyTransaction));
      CheckChildren(node, TransactionChildKinds(), false);
      return;
    }
    if (name == kIniUpdate) {
      // For an INI update "source-path" is the folder on the unit; for a file update that is
      // "target-path".
      CheckUnitPath(node, "source-path");
      if (ChildElements(node).empty())
        AddWarning(node, LoadLanguageString(text_id::kCheckNoIniEdits));
      CheckChildren(node, IniFileChildKinds(), false);
      return;
    }
    if (name == kFileUpdate) CheckUnitPath(node, "target-path");
    if (name == kRemoveFile) CheckUnitPath(node, "source-path");
    if (name == "zelFWINIAdd" || name == "zelFWINIDelete") CheckIniEdit(node);
  }

  // folder_attribute names the folder on the unit the "file" goes to or
  // comes from. A missing attribute is told by the item's own load.
  void CheckUnitPath(const XmlNode& node, std::string_view folder_attribute) {
    const std::optional<std::string> folder = AttributeOf(node, folder_attribute);
    const std::optional<std::string> file = AttributeOf(node, "file");
    if (!folder || !file) return;
    const std::string path = NormalizeUnitPath(JoinUnitPath(*folder, *file));
    if (node.Name() != kRemoveFile) changers_.emplace_back(path, node);
    if (path.empty() || path.front() != '\\') {
      AddError(node, FormatText(LoadLanguageString(text_id::kCheckPathNotAbsolute), path));
      return;
    }
    const bool bad_character = std::any_of(path.begin(), path.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 ||
             std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
    });
    if (bad_character)
      AddError(node, FormatText(LoadLanguageString(text_id::kCheckPathCharacters), path));
    // every file item's bytes are counted against \HDD's free space
    if (!ToLowerAscii(path).starts_with("\\hdd\\"))
      AddWarning(node, FormatText(LoadLanguageString(text_id::kCheckPathNotOnHdd), path));
  }

  // What the update's INI edit refuses, and names it would write as a line
  // that is no header or key ("[]", "=1"), are errors here too.
  void CheckIniEdit(const XmlNode& node) {
    const std::optional<std::string> section = AttributeOf(node, "section");
    const std::optional<std::string> key = AttributeOf(node, "key");
    const std::optional<std::string> value = AttributeOf(node, "value");
    if (section && (IsBlank(*section) || PrivateProfileTextProblem(*section, std::nullopt, std::nullopt)))
      AddError(node, FormatText(LoadLanguageString(text_id::kCheckIniSection), *section));
    if (key && (IsBlank(*key) || PrivateProfileTextProblem("s", *key, std::nullopt)))
      AddError(node, FormatText(LoadLanguageString(text_id::kCheckIniKey), *key));
    if (value && (HasLineBreak(*value) || PrivateProfileTextProblem("s", "k", *value)))
      AddError(node, FormatText(LoadLanguageString(text_id::kCheckIniValue), key.value_or("")));
  }

  PackageCheck& result_;
  // the unit files that file updates and INI updates change, with their element
  std::vector<std::pair<std::string, XmlNode>> changers_;
};

// The payload of each copy, upload and image must be there and readable;
// the items' loads already refused one that cannot be opened at all.
void CheckPayloads(const std::vector<PlanStep>& steps, PackageCheck& result) {
  for (const PlanStep& step : steps) {
    // Goes into nested steps first, so the findings of a transaction's inner steps precede its
    // own.
    CheckPayloads(step.steps, result);
    const bool copies = step.action == PlanAction::Copy || step.action == PlanAction::Upload;
    // Copies and uploads are opened here, whereas an image step is judged by whether planning gave
    // it a crc.
    const bool unreadable = (copies && !Readable(step.pc_path)) ||
                            (step.action == PlanAction::InstallImage && !step.crc);
    if (unreadable)
      result.findings.push_back(
          {CheckSeverity::Error, step.line, 0,
           FormatText(LoadLanguageString(text_id::kCheckFileUnreadable), step.pc_path)});
  }
}

// What the update refuses before the unit is touched (a name that is no
// regular file), and what it names there (a file from outside the folder).
void CheckPackageFiles(const XmlDocument& doc, const std::string& package_dir, PackageCheck& result) {
  const std::vector<PackageFile> files = FilesThePackageUses(doc, package_dir);
  for (const PackageFile& file : FilesNotRegular(files))
    result.findings.push_back({CheckSeverity::Error, 0, 0,
                               FormatText(LoadLanguageString(text_id::kPackageFileNotRegular), file.pc_path)});
  for (const PackageFile& file : FilesOutsidePackage(files, package_dir))
    result.findings.push_back({CheckSeverity::Warning, 0, 0,
                               FormatText(LoadLanguageString(text_id::kPackageFileOutside), file.pc_path)});
}

}  // namespace

size_t PackageCheck::Count(CheckSeverity severity) const {
  return static_cast<size_t>(
      std::count_if(findings.begin(), findings.end(),
                    [&](const CheckFinding& f) { return f.severity == severity; }));
}

namespace {

std::string PackagePath(const std::string& package_dir) {
  return (std::filesystem::path(package_dir) / "zelFWUpd.xml").string();
}

// The check of a package document already parsed (or not) from the file of
// package_dir or from its bytes.
PackageCheck CheckParsedPackage(const std::string& package_dir,
                                const std::optional<XmlDocument>& doc,
                                const XmlParseError& parse_error) {
  PackageCheck result;
  result.package_path = PackagePath(package_dir);
  const std::string previous_folder = ProgramFolder();
  SetProgramFolder(package_dir);
  struct RestoreFolder {
    std::string folder;
    ~RestoreFolder() { SetProgramFolder(folder); }
  } restore{previous_folder};

  if (!doc) {
    std::string text =
        FormatText(LoadLanguageString(text_id::kPackageNotLoaded), result.package_path);
    if (parse_error.line > 0)
      text += "\n" + FormatText(LoadLanguageString(text_id::kPackageParsePosition),
                                parse_error.line, parse_error.column, parse_error.message);
    result.findings.push_back(
        {CheckSeverity::Error, parse_error.line, parse_error.column, std::move(text)});
    return result;
  }
  const XmlNode root = doc->DocumentElement();
  Checker checker(result);
  if (!root || root.Name() != kRoot) {
    checker.AddError(root, FormatText(LoadLanguageString(text_id::kCheckWrongRoot),
                                      root ? root.Name() : std::string()));
    return result;
  }
  checker.CheckRoot(root);
  checker.CheckSameTargets();

  zelCFWUpdate update;
  update.LoadItems(root, [&](const XmlNode& node, const std::exception& e) {
    checker.AddError(node, e.what());
  });
  if (update.Children().empty() && ChildElements(root).empty())
    checker.AddWarning(root, LoadLanguageString(text_id::kCheckNoItems));
  result.plan = PlanItems(update.Children());
  CheckPayloads(result.plan.steps, result);
  CheckPackageFiles(*doc, package_dir, result);
  MeasureNeeds(update.Children(), result.plan);
  // the findings by line, those of the whole file first
  std::stable_sort(result.findings.begin(), result.findings.end(),
                   [](const CheckFinding& a, const CheckFinding& b) { return a.line < b.line; });
  return result;
}

}  // namespace

PackageCheck CheckPackage(const std::string& package_dir) {
  XmlParseError parse_error;
  const std::optional<XmlDocument> doc = XmlDocument::ParseFile(PackagePath(package_dir), &parse_error);
  return CheckParsedPackage(package_dir, doc, parse_error);
}

// For callers that want only the findings; a parse failure still shows up there with its position.
PackageCheck CheckPackageXml(const std::string& package_dir, std::string_view xml) {
  XmlParseError parse_error;
  return CheckPackageXml(package_dir, xml, parse_error);
}

// Only the document comes from xml. Payload files are still looked up below package_dir, and
// package_path still names the package file there although it is not opened for parsing.
PackageCheck CheckPackageXml(const std::string& package_dir, std::string_view xml,
                             XmlParseError& parse_error) {
  const std::optional<XmlDocument> doc = XmlDocument::Parse(xml, &parse_error);
  return CheckParsedPackage(package_dir, doc, parse_error);
}

}  // namespace zelfw
