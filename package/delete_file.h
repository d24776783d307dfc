#pragma once
// zelCFWDeleteFile: a top-level "zelFWRemoveFile" element. Deletes the unit
// file in Execute; Commit and Rollback have nothing to do.
#include "package/file_item.h"

namespace zelfw {

class zelCFWDeleteFile : public zelBCFWFile {
 public:
  // Reads the attributes and measures the unit file (0 when absent).
  void Load(const XmlNode& node) override;
  // "file", "source-path" (the folder on the unit).
  void ParseAttributes(const XmlNode& node) override { ParseRemovalAttributes(node); }

  void Validate(uint64_t& object_store_free, uint64_t& volume_free,
                uint64_t& total_bytes) override;
  void Execute(uint32_t& contained) override;
  void Commit() override {}
  void Rollback() override {}
};

}  // namespace zelfw
