#pragma once
// zelCFWCopyFile: a top-level "zelFWUpdateFile" element. Copies a PC file
// onto the unit in Execute, beside the old target and then over it where the
// volume has room for both, so that a copy cut short leaves the old file
// whole; Commit has nothing to do; Rollback deletes a copy cut short.
#include <cstdint>
#include <optional>
#include <string>

#include "package/file_item.h"

namespace zelfw {

class zelCFWCopyFile : public zelBCFWFile {
 public:
  // Keeps the element, reads the attributes and measures the PC source.
  // "file doesn't exist. (%ls)" when the PC source cannot be opened.
  void Load(const XmlNode& node) override;
  // "file", "target-path", "source-path".
  void ParseAttributes(const XmlNode& node) override;

  void Validate(uint64_t& object_store_free, uint64_t& volume_free,
                uint64_t& total_bytes) override;
  void Execute(uint32_t& contained) override;
  void Commit() override {}
  void Rollback() override;

  uint64_t SourceSize() const { return source_size_; }
  // The PC file copied.
  const std::string& PcPath() const { return pc_path_; }
  // The temporary name on the unit; "" while there is none.
  const std::string& UnitTempPath() const { return temp_path_; }

 protected:
  // Size of the unit target before the run changes it, 0 when it cannot be
  // opened. Measured once: a plan validates the items many times over.
  uint64_t ExistingTargetSize() const;

  // The PC file copied; the unit target is unit_path_.
  std::string pc_path_;
  uint64_t source_size_ = 0;
  mutable std::optional<uint64_t> existing_target_size_;
  // Where the new content is written before it goes onto the target; kept
  // before anything can fail, so that Rollback finds a partial copy too.
  std::string temp_path_;
  // The element, kept here while the base node stays null; a firmware image
  // takes its kind from the element's name.
  XmlNode element_;
};

}  // namespace zelfw
