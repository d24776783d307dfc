/*
 * Swaps a new unit file in for its target and can take the swap back until the old version is
 * deleted. Install records where the old file was set aside and that the move happened; Uninstall
 * and DiscardOld work from that record.
 */
#include "package/staged_replacement.h"

#include <utility>

#include "package/update_item.h"
#include "platform/base/error.h"
#include "platform/output/output.h"

namespace zelfw {

void StagedReplacement::Install(const std::string& temp, const std::string& target) {
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  old_ = MoveKeepingOld(*rapi, temp, target);
  // Reached only when the move did not throw, so a failed first Install leaves Uninstall nothing
  // to undo.
  installed_ = true;
}

std::string StagedReplacement::Uninstall(const std::string& temp, const std::string& target) {
  if (!installed_) return "";
  installed_ = false;
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  const bool moved_back = UndoStep([&] {
    RemoteApi& api = rapi->Api();
    if (api.MoveFileW(target, temp) != 1)
      throw Error(FormatText("Couldn't move file from object store: %d \n%ls\n%ls\n",
                             api.GetLastError(), target, temp), FailureKind::kUnitWrite);
  });
  // the old version cannot go back while the new file holds its name
  if (moved_back && UndoStep([&] { RestoreAside(*rapi, old_); })) return "";
  return old_.aside;
}

std::string StagedReplacement::DiscardOld() {
  // The name is forgotten before the delete, so a second call finds nothing to do.
  const std::string aside = std::exchange(old_.aside, "");
  installed_ = false;
  if (aside.empty()) return "";
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  return CleanUpUnitFile(*rapi, aside) ? "" : aside;
}

}  // namespace zelfw
