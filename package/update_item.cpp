/*
 * Keeps an update item's XML node, deletes its temporary unit files and runs undo steps whose
 * ordinary failures are logged instead of passed on. One process-wide flag ties the undo steps
 * together: the first to fail with the link gone sets it, and later ones are skipped until
 * ResetUndoSteps clears it.
 */
#include "package/update_item.h"

#include <atomic>
#include <exception>

#include "device/api/remote_api.h"
#include "device/fw_rapi.h"
#include "platform/base/error.h"
#include "platform/base/stop_request.h"
#include "device/remote_files.h"
#include "platform/output/output.h"

namespace zelfw {

void zelCFWUpdateItem::DeleteTemporary(std::string& unit_path) {
  if (unit_path.empty()) return;
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  try {
    DeleteUnitFile(*rapi, unit_path);
  } catch (const std::exception&) {
    // unit_path keeps its name on this way out, so a later call tries the delete again.
    AddLeftover(unit_path);
    throw;
  }
  unit_path.clear();
}

void zelCFWUpdateItem::Load(const XmlNode& node) {
  if (node == node_) return;
  node_ = node;
}

XmlNode zelCFWUpdateItem::GetNode() const { return node_; }

namespace {

// Set once an undo step found the link gone: every later step would fail the
// same way, and the journal holds them all for the next run.
std::atomic<bool> g_undo_link_lost{false};

bool LinkNotConnected() {
  try {
    return GetFWRAPI()->Api().GetLastError() == kErrorNotConnected;
  } catch (const std::exception&) {
    // When even the error code cannot be fetched, the failure counts as an ordinary one and later
    // undo steps are still tried.
    return false;
  }
}

}  // namespace

void ResetUndoSteps() { g_undo_link_lost = false; }

void StopHereIfRequested() {
  if (StopRequested()) throw Error(LoadLanguageString(text_id::kStoppedOnRequest), FailureKind::kStoppedByUser);
}

bool UndoStep(const std::function<void()>& step) {
  if (g_undo_link_lost) return false;
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    if (LinkNotConnected()) {
      g_undo_link_lost = true;
      LogText(text_id::kUndoStoppedLinkLost);
      return false;
    }
    LogLiteral("Undo step failed: %ls\n", e.what());
    return false;
  }
}

}  // namespace zelfw
