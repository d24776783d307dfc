#pragma once
// zelCFWUpdateFile: a "zelFWUpdateFile" element inside a transaction. Execute
// copies the PC file to a temporary name in the unit's root; Commit moves it
// onto the target (in a transaction's phases: Install keeping the old target
// aside, then DiscardOld or Uninstall); Rollback deletes it.
#include <string>

#include "package/copy_file.h"
#include "package/staged_replacement.h"

namespace zelfw {

class zelCFWUpdateFile : public zelCFWCopyFile {
 public:
  void Validate(uint64_t& object_store_free, uint64_t& volume_free,
                uint64_t& total_bytes) override;
  void Execute(uint32_t& contained) override;
  void Commit() override;
  void Install() override;
  void Uninstall() override;
  void DiscardOld() override;

 private:
  StagedReplacement staged_;
};

}  // namespace zelfw
