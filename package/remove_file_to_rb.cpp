#include "package/remove_file_to_rb.h"

#include "device/remote_files.h"
#include "device/unit_file.h"
#include "platform/output.h"

namespace zelfw {

void zelCFWRemoveFileToRB::Validate(uint64_t& object_store_free, uint64_t& volume_free,
                                    uint64_t& /*total_bytes*/) {
  // the file waits in the unit's root until Commit
  if (unit_size_ > object_store_free) ThrowNoSpace();
  object_store_free -= unit_size_;
  volume_free += unit_size_;
}

void zelCFWRemoveFileToRB::Execute(uint32_t& /*contained*/) {
  ShowStatus(10012);
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  if (ProbeUnitFile(rapi->Api(), path_)) MoveToObjectStore(*rapi, path_, aside_);
  ShowStatus(10000);
}

void zelCFWRemoveFileToRB::Commit() {
  if (aside_.empty()) return;
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  DeleteUnitFile(*rapi, aside_);
}

void zelCFWRemoveFileToRB::Rollback() {
  if (aside_.empty()) return;
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  if (ProbeUnitFile(rapi->Api(), aside_)) MoveUnitFile(*rapi, aside_, path_);
}

}  // namespace zelfw
