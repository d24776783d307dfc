#pragma once
// zelCFWOSUpdate: a top-level firmware image element (zelFWBLUpdate,
// zelFWOSUpdate, zelFWSLUpdate, zelFWGPSUpdate). Execute uploads the image
// to a temporary name in the unit's root; Commit hands it, with its kind and
// CRC-64/WE, to the unit's zelFWSysUpdate and deletes the upload (an upload
// that cannot be deleted is logged and left, not a failure); Rollback
// deletes the upload.
#include <cstdint>
#include <optional>
#include <string_view>

#include "package/update_file.h"

namespace zelfw {

// The kind code the unit's update function expects for an image element
// (exact, case-sensitive name); nullopt for any other name.
std::optional<uint32_t> ImageKindCode(std::string_view element_name);

class zelCFWOSUpdate : public zelCFWUpdateFile {
 public:
  // "file", "source-path"; an image has no "target-path".
  void ParseAttributes(const XmlNode& node) override;
  // The upload lives in the object store only from Execute to Commit, which
  // run back to back: it must fit there, and nothing stays on "\HDD".
  void Validate(uint64_t& object_store_free, uint64_t& volume_free,
                uint64_t& total_bytes) override;
  void Commit() override;
};

}  // namespace zelfw
