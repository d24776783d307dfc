#pragma once
// zelBCFWFile: the common base of the items that put files onto the unit or
// take them off it (and of the firmware image and INI file items).
#include <cstdint>
#include <string>
#include <string_view>

#include "package/no_room.h"
#include "package/update_item.h"

namespace zelfw {

class zelBCFWFile : public zelCFWUpdateItem {
 public:
  // Reads the element's attributes and fills the paths.
  virtual void ParseAttributes(const XmlNode& node) = 0;

  // The unit file the item works on: the target of a copy, the file a removal
  // takes off, the INI file an INI item edits; "" for a firmware image.
  const std::string& UnitPath() const { return unit_path_; }
  // The size of that unit file as last measured (0 when absent or unmeasured).
  uint64_t UnitSize() const { return unit_size_; }

 protected:
  // Reads a required attribute; "<name> attribute not specified." when absent.
  static std::string RequiredAttribute(const XmlNode& node, std::string_view name);
  // The removal form: "file", then "source-path" (a folder on the unit); the
  // unit path is the two joined. Throws when the path does not fit the unit.
  void ParseRemovalAttributes(const XmlNode& node);
  // Probes the unit file at unit_path_ and keeps its size (0 when absent).
  void MeasureUnitFile();

  std::string unit_path_;
  uint64_t unit_size_ = 0;
};

// "There are no space required for this file.", naming what does not fit:
// needed bytes of file against free bytes on volume.
[[noreturn]] void ThrowNoSpace(const std::string& file, const char* volume, uint64_t needed,
                               uint64_t free);

}  // namespace zelfw
