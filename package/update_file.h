#pragma once
// zelCFWUpdateFile: a "zelFWUpdateFile" element inside a transaction. Execute
// copies the PC file to a temporary name in the unit's root; Commit moves it
// onto the target; Rollback deletes it.
#include <string>

#include "package/copy_file.h"

namespace zelfw {

class zelCFWUpdateFile : public zelCFWCopyFile {
 public:
  void Validate(uint64_t& object_store_free, uint64_t& volume_free,
                uint64_t& total_bytes) override;
  void Execute(uint32_t& contained) override;
  void Commit() override;
  void Rollback() override;

  // The temporary name on the unit; "" until Execute chose one.
  const std::string& UnitTempPath() const { return temp_path_; }

 protected:
  std::string temp_path_;
};

}  // namespace zelfw
