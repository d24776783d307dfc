// CheckTargetModel: is the package meant for the connected unit?
#include "device/fw_rapi.h"
#include "device/pc_file.h"
#include "device/remote_files.h"
#include "platform/base/undo_guard.h"
#include "package/update_package.h"
#include "platform/base/error.h"
#include "platform/output/output.h"
#include "platform/text/text.h"

namespace zelfw {
namespace {

// Compares the first four characters, like wcsncmp(a, b, 4): a text shorter
// than four characters matches only a text that ends at the same place.
bool FirstFourEqual(std::string_view a, std::string_view b) {
  return Utf8ToUtf16(a).substr(0, 4) == Utf8ToUtf16(b).substr(0, 4);
}

// The text of the unit's SerialNumber element, read from a PC copy of the
// model file; nullopt when it is not there or the copy does not parse.
std::optional<std::string> ReadUnitModel(const std::string& unit_info_path) {
  const std::string copy = MakePCTempName();
  UndoGuard remove_copy([&] { DeletePcFile(copy); });
  ShowStatus(text_id::kCheckingModel);
  {
    Ref<zelCFWRAPI> rapi = GetFWRAPI();
    CopyFileToPC(*rapi, unit_info_path, copy);
  }
  std::optional<XmlDocument> doc = XmlDocument::ParseFile(copy);
  if (!doc) return std::nullopt;
  XmlNode serial = SelectSingleNode(doc->AsNode(), "//SerialNumber");
  if (!serial) return std::nullopt;
  return serial.Text();
}

}  // namespace

void CheckTargetModel(const XmlNode& element, const std::string& unit_info_path) {
  std::string target_model;
  if (GetAttributeText(element, "target-model", target_model) != 0)
    throw Error("Package for unknown model...", FailureKind::kModelMismatch);

  std::optional<std::string> unit_model = ReadUnitModel(unit_info_path);
  if (!unit_model) throw Error("Couldn't check model.", FailureKind::kModelMismatch);

  if (FirstFourEqual(*unit_model, target_model)) return;
  if (FirstFourEqual("0000", target_model)) return;  // a package for every unit
  ShowModelMismatch();
  throw Error("This package is not specified for connected device", FailureKind::kModelMismatch);
}

}  // namespace zelfw
