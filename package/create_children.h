#pragma once
// How child elements become child items. Each parent kind has a table of
// {element name, factory} rows in its fixed order; its children are built
// name by name in that order, each name's elements in document order.
#include <exception>
#include <functional>
#include <span>
#include <string_view>

#include "package/child_list.h"
#include "package/update_item.h"
#include "package/xml/xml.h"

namespace zelfw {

// Makes a new item with count 0.
using ItemFactory = zelCFWUpdateItem* (*)();

template <typename T>
zelCFWUpdateItem* MakeItem() {
  return new T();
}

struct ChildKind {
  std::string_view element;
  // nullptr: the element is known but not handled yet; it creates nothing.
  ItemFactory make;
};

// The package's top-level elements and a transaction's children.
std::span<const ChildKind> PackageChildKinds();
std::span<const ChildKind> TransactionChildKinds();

using CreateChildFn = std::function<void(const XmlNode& node, std::string_view name)>;
// Told of an element whose item failed to load, and why.
using LoadErrorFn = std::function<void(const XmlNode& node, const std::exception& error)>;

// Calls create_child for each direct child element of parent_node named
// exactly name, in document order. A failed selection creates nothing more
// and reports nothing.
void CreateChildren(const XmlNode& parent_node, std::string_view name,
                    const CreateChildFn& create_child);

// The table-driven CreateChild: when name matches a row (ASCII case ignored)
// it makes that item with parent as its parent, loads it from node and
// appends it to list. An exception from the item's Load passes out and the
// half-loaded item is destroyed.
void CreateChild(std::span<const ChildKind> table, const XmlNode& node, zelCFWUpdateItem* parent,
                 std::string_view name, ChildList& list);

// CreateChildren once per row of table, in the table's order. With on_error,
// an element whose item fails to load is told there and left out, and the
// others are still made; without, the first failure passes out.
void CreateChildrenByTable(std::span<const ChildKind> table, const XmlNode& parent_node,
                           zelCFWUpdateItem* parent, ChildList& list,
                           const LoadErrorFn& on_error = {});

}  // namespace zelfw
