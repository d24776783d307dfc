#pragma once
// The ordered child list of a package, a transaction or an INI file item. It
// holds the only lasting reference to each child, so letting go of an entry
// destroys the child.
#include <cstddef>
#include <deque>

#include "package/update_item.h"

namespace zelfw {

class ChildList {
 public:
  ChildList() = default;
  ChildList(const ChildList&) = delete;
  ChildList& operator=(const ChildList&) = delete;
  ~ChildList() { Clear(); }

  // Takes a reference to item.
  void Append(zelCFWUpdateItem* item) { items_.emplace_back(item); }
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  zelCFWUpdateItem* Front() const { return items_.front().get(); }
  zelCFWUpdateItem* at(size_t i) const { return items_.at(i).get(); }
  // Releases the first entry.
  void PopFront() { items_.pop_front(); }
  // Releases every entry, the last one first.
  void Clear() {
    while (!items_.empty()) items_.pop_back();
  }

  // Walks the entries in order; fn may throw, which ends the walk.
  template <typename F>
  void ForEach(F&& fn) const {
    for (const Ref<zelCFWUpdateItem>& item : items_) fn(*item);
  }

 private:
  std::deque<Ref<zelCFWUpdateItem>> items_;
};

}  // namespace zelfw
