/*
 * Applies single edits to the PC working copy owned by the parent INI file item. Each edit reads
 * its attributes from its node when it runs, finds the copy through its parent and changes it with
 * one profile write. A missing required attribute therefore surfaces in Execute, while the size
 * estimate made beforehand does not throw for it.
 */
#include "package/ini_edits.h"

#include <optional>
#include <string>

#include "package/ini_file_item.h"
#include "platform/base/error.h"
#include "platform/formats/ini/private_profile.h"

namespace zelfw {
namespace {

std::string Required(const XmlNode& node, const char* name, const char* missing) {
  std::string value;
  if (GetAttributeText(node, name, value) != 0) throw Error(missing, FailureKind::kPackageItemRefused);
  return value;
}

std::optional<std::string> Optional(const XmlNode& node, const char* name) {
  std::string value;
  if (GetAttributeText(node, name, value) != 0) return std::nullopt;
  return value;
}

// The working copy of the INI file item that made this edit.
const std::string& WorkingCopyOf(const zelCFWUpdateItem& edit) {
  // An INI item inside a transaction passes this cast too, since its class derives from
  // zelCFWIniFile. The path is empty once the copy is gone, and an edit run then is refused.
  const auto* file = dynamic_cast<const zelCFWIniFile*>(edit.GetParentItem());
  if (!file || file->WorkingCopyPath().empty()) throw Error("INI edit without an INI file.", FailureKind::kPackageItemRefused);
  return file->WorkingCopyPath();
}

}  // namespace

uint64_t zelCFWIniAdd::MostBytesAdded() const {
  const XmlNode node = GetNode();
  const std::optional<std::string> section = Optional(node, "section");
  const std::optional<std::string> key = Optional(node, "key");
  const std::optional<std::string> value = Optional(node, "value");
  if (!section || !key || !value) return 0;
  // "[section]\r\n" and "key=value\r\n", two bytes a character at most
  return 2 * (section->size() + 4 + key->size() + value->size() + 3);
}

void zelCFWIniAdd::Execute(uint32_t& /*contained*/) {
  const XmlNode node = GetNode();
  const std::string section = Required(node, "section", "section not specified.");
  const std::string key = Required(node, "key", "key not specified.");
  const std::string value = Required(node, "value", "value not specified.");
  if (!WritePrivateProfileStringW(section, key, value, WorkingCopyOf(*this)))
    throw Error("fail update ini value.", FailureKind::kPackageItemRefused);
}

void zelCFWIniDelete::Execute(uint32_t& /*contained*/) {
  const XmlNode node = GetNode();
  const std::string section = Required(node, "section", "section not specified.");
  const std::optional<std::string> key = Optional(node, "key");
  const std::string& file = WorkingCopyOf(*this);
  if (key) {
    // A null value removes just this key. The call further down passes a null key as well, which
    // removes the section with all its keys, so a key that is present must return before reaching
    // it.
    if (!WritePrivateProfileStringW(section, key, std::nullopt, file))
      throw Error("fail delete ini key.", FailureKind::kPackageItemRefused);
    return;
  }
  if (!WritePrivateProfileStringW(section, std::nullopt, std::nullopt, file))
    throw Error("fail delete ini section.", FailureKind::kPackageItemRefused);
}

}  // namespace zelfw
