/*
 * Shared pieces for update items: keeping the source node, deleting temporaries and running undo
 * steps.
 */
#include "package/update_item.h"

#include <exception>

#include "device/fw_rapi.h"
#include "device/remote_files.h"
#include "platform/output/output.h"

namespace zelfw {

void zelCFWUpdateItem::DeleteTemporary(std::string& unit_path) {
  if (unit_path.empty()) return;
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  try {
    DeleteUnitFile(*rapi, unit_path);
  } catch (const std::exception&) {
    // unit_path stays set on this path, so a later call tries the same file again.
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

// Exceptions not derived from std::exception, such as OutOfMemoryError, still pass through to the
// caller.
bool UndoStep(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    LogLiteral("Undo step failed: %ls\n", e.what());
    return false;
  }
}

}  // namespace zelfw
