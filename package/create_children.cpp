/*
 * Turns child elements into loaded items with one selection per table row, passing each hit to
 * CreateChild, which finds the row again by name. An item joins the list only once its Load has
 * returned, so a failure leaves earlier children in place.
 */
#include "package/create_children.h"

#include "platform/text/text.h"

namespace zelfw {

void CreateChildren(const XmlNode& parent_node, std::string_view name,
                    const CreateChildFn& create_child) {
  // a bare name as XPath: the direct child elements of exactly that name
  auto nodes = SelectNodes(parent_node, name);
  if (!nodes) return;
  for (const XmlNode& node : *nodes)
    if (node.IsElement()) create_child(node, name);
}

void CreateChild(std::span<const ChildKind> table, const XmlNode& node, zelCFWUpdateItem* parent,
                 std::string_view name, ChildList& list) {
  for (const ChildKind& kind : table) {
    // The first matching row wins, so a later row differing only in case would never make an item.
    if (!EqualsIgnoreAsciiCase(kind.element, name)) continue;
    if (!kind.make) return;
    Ref<zelCFWUpdateItem> item(kind.make());
    item->SetParentItem(parent);
    item->SetSourceElement(node);
    item->Load(node);
    list.Append(item.get());
    return;
  }
}

void CreateChildrenByTable(std::span<const ChildKind> table, const XmlNode& parent_node,
                           zelCFWUpdateItem* parent, ChildList& list, const LoadErrorFn& on_error) {
  for (const ChildKind& kind : table) {
    CreateChildren(parent_node, kind.element, [&](const XmlNode& node, std::string_view name) {
      if (!on_error) {
        CreateChild(table, node, parent, name, list);
        return;
      }
      // The try surrounds a single element; an exception not derived from std::exception still
      // ends the whole walk.
      try {
        CreateChild(table, node, parent, name, list);
      } catch (const std::exception& e) {
        on_error(node, e);
      }
    });
  }
}

}  // namespace zelfw
