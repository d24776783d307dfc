#pragma once
// The install of a new unit file waiting under a temporary name in the
// unit's root, in the phases of a transaction's commit: moved over its target
// with the old version kept aside, then either the old version deleted or
// the new file moved back to its temporary name and the old one put back.
#include <string>

#include "device/remote_files.h"

namespace zelfw {

class StagedReplacement {
 public:
  // Moves temp onto target, keeping an existing target aside; on failure
  // nothing has changed. Failures as MoveUnitFile.
  void Install(const std::string& temp, const std::string& target);
  // Moves the new file back to temp and puts the old version back. A step
  // that fails is logged; an old version that could not go back is answered
  // (to be left for recovery), "" otherwise.
  std::string Uninstall(const std::string& temp, const std::string& target);
  // Deletes the old version; one that cannot be deleted is logged and
  // answered, "" otherwise.
  std::string DiscardOld();

 private:
  AsideFile old_;
  bool installed_ = false;
};

}  // namespace zelfw
