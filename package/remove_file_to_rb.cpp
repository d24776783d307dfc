#include "package/remove_file_to_rb.h"

#include "device/remote_files.h"
#include "device/unit_file.h"
#include "platform/base/error.h"
#include "platform/output/output.h"

namespace zelfw {

void zelCFWRemoveFileToRB::Validate(uint64_t& object_store_free, uint64_t& volume_free,
                                    uint64_t& /*total_bytes*/) {
  // the file waits in the unit's root until Commit
  if (unit_size_ > object_store_free)
    ThrowNoSpace(unit_path_, kObjectStoreVolume, unit_size_, object_store_free);
  object_store_free -= unit_size_;
  volume_free += unit_size_;
}

void zelCFWRemoveFileToRB::Execute(uint32_t& /*contained*/) {
  ShowStatus(text_id::kRemovingFile);
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  if (ProbeUnitFile(rapi->Api(), unit_path_)) {
    MoveToObjectStore(*rapi, unit_path_, aside_);
  } else if (!IsMissingFileError(rapi->Api().GetLastError())) {
    // a file that is there but could not be reached must not pass as removed
    throw Error("Couldn't move file to object store", FailureKind::kUnitWrite);
  }
  ShowStatus(text_id::kReady);
}

void zelCFWRemoveFileToRB::Commit() { DiscardOld(); }

void zelCFWRemoveFileToRB::DiscardOld() {
  if (aside_.empty()) return;
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  if (!CleanUpUnitFile(*rapi, aside_)) AddLeftover(aside_);
  // gone or left for recovery: either way no longer the user's file to put back
  aside_.clear();
}

void zelCFWRemoveFileToRB::Rollback() {
  if (aside_.empty()) return;
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  // nothing to put back when the set-aside file is gone (committed, or never
  // moved); when it could not be reached, the move reports why
  if (!ProbeUnitFile(rapi->Api(), aside_) && IsMissingFileError(rapi->Api().GetLastError()))
    return;
  MoveUnitFile(*rapi, aside_, unit_path_);
}

}  // namespace zelfw
