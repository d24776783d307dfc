#include "package/update_item.h"

#include <exception>

#include "platform/output/output.h"

namespace zelfw {

void zelCFWUpdateItem::Load(const XmlNode& node) {
  if (node == node_) return;
  node_ = node;
}

XmlNode zelCFWUpdateItem::GetNode() const { return node_; }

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
