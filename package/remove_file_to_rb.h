#pragma once
// zelCFWRemoveFileToRB: a "zelFWRemoveFile" element inside a transaction.
// Execute sets the unit file aside in the unit's root; Commit deletes it
// there (in a transaction's phases: Install has nothing left to do, the
// deletion is DiscardOld); Rollback moves it back.
#include <string>

#include "package/delete_file.h"

namespace zelfw {

class zelCFWRemoveFileToRB : public zelCFWDeleteFile {
 public:
  void Validate(uint64_t& object_store_free, uint64_t& volume_free,
                uint64_t& total_bytes) override;
  void Execute(uint32_t& contained) override;
  void Commit() override;
  void Rollback() override;
  void Install() override {}
  void DiscardOld() override;

  // Where the file was set aside; "" while nothing was.
  const std::string& SetAsidePath() const { return aside_; }

 private:
  std::string aside_;
};

}  // namespace zelfw
