#include "package/update_item.h"

namespace zelfw {

void zelCFWUpdateItem::Load(const XmlNode& node) {
  if (node == node_) return;
  node_ = node;
}

XmlNode zelCFWUpdateItem::GetNode() const { return node_; }

}  // namespace zelfw
