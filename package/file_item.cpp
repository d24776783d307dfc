/*
 * Shared groundwork for items that work on a unit file: it reads required attributes, builds the
 * unit path, measures the file and reports a lack of room. Any failure leaves as an exception with
 * a failure kind, so callers need no result checks.
 */
#include "package/file_item.h"

#include <utility>

#include "device/fw_rapi.h"
#include "device/unit_file.h"
#include "device/unit_path.h"
#include "platform/base/error.h"

namespace zelfw {

std::string zelBCFWFile::RequiredAttribute(const XmlNode& node, std::string_view name) {
  std::string value;
  if (GetAttributeText(node, name, value) != 0)
    throw Error(std::string(name) + " attribute not specified.", FailureKind::kPackageDamaged);
  return value;
}

void zelBCFWFile::ParseRemovalAttributes(const XmlNode& node) {
  const std::string file = RequiredAttribute(node, "file");
  const std::string folder = RequiredAttribute(node, "source-path");
  unit_path_ = NormalizeUnitPath(JoinUnitPath(folder, file));
  // The length is checked on the joined and normalized path, the same text that later reaches the
  // unit.
  CheckUnitPathLength(unit_path_);
}

void zelBCFWFile::MeasureUnitFile() {
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  uint64_t size = 0;
  unit_size_ = ProbeUnitFile(rapi->Api(), unit_path_, &size) ? size : 0;
}

NoRoomError::NoRoomError(NoRoom room)
    : Error("There are no space required for this file.", FailureKind::kNoRoom), room_(std::move(room)) {}

void ThrowNoSpace(const std::string& file, const char* volume, uint64_t needed, uint64_t free) {
  // The shortfall is stored, not the two sizes: 120 needed against 100 free gives 20. It stays 0
  // instead of wrapping when needed is not above free.
  throw NoRoomError(NoRoom{file, volume, needed > free ? needed - free : 0});
}

}  // namespace zelfw
