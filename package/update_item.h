#pragma once
// zelCFWUpdateItem: what every element of an update package that names work
// for the unit becomes. Items are driven in phases: Load, Validate, Execute,
// then Commit or Rollback.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "package/xml/xml.h"
#include "platform/base/ref_count.h"

namespace zelfw {

class zelCFWUpdateItem : public zelBCRefCount {
 public:
  // Keeps the node (the element the item stands for).
  virtual void Load(const XmlNode& node);
  // The kept node, or a null node when the item keeps none.
  virtual XmlNode GetNode() const;
  // The item whose child list holds this one; not counted.
  zelCFWUpdateItem* GetParentItem() const { return parent_; }
  void SetParentItem(zelCFWUpdateItem* parent) { parent_ = parent; }
  // The element the item was made from (set by CreateChild; null for an item
  // made otherwise). Unlike GetNode, every item kind has it.
  const XmlNode& SourceElement() const { return source_; }
  void SetSourceElement(const XmlNode& element) { source_ = element; }

  // Checks that the item's work fits on the unit and counts the bytes it will
  // write. The accumulators are shared by all items of a run: bytes still free
  // in the unit's object store "\" and on its volume "\HDD", and the bytes
  // the run will write (the overall progress total). All 64-bit: units with
  // more than 4 GiB free are measured in full.
  virtual void Validate(uint64_t& object_store_free, uint64_t& volume_free,
                        uint64_t& total_bytes) = 0;
  // Does the work; throws on failure. An item that leaves contained non-zero
  // declares its failure contained: only it is rolled back and the run goes on.
  virtual void Execute(uint32_t& contained) = 0;
  virtual void Commit() = 0;
  // Undoes what Execute got as far as doing; leaves the unit unchanged when
  // Execute never ran.
  virtual void Rollback() = 0;

  // Commit in phases, for the children of a transaction, which stand or fall
  // together. Install puts the item's work in place and keeps the old
  // version of its target recoverable; Uninstall puts that old version back,
  // which leaves the item as Execute left it (so that Rollback finishes the
  // undoing); DiscardOld deletes the old version and never throws. An item
  // without an old version to keep commits in Install.
  virtual void Install() { Commit(); }
  virtual void Uninstall() {}
  virtual void DiscardOld() {}

  // Unit files that were no longer needed but could not be deleted (an old
  // version set aside, an upload): each was logged, and is left for recovery.
  const std::vector<std::string>& Leftovers() const { return leftovers_; }

 protected:
  zelCFWUpdateItem() = default;

  void AddLeftover(const std::string& unit_path) {
    if (!unit_path.empty()) leftovers_.push_back(unit_path);
  }
  // Deletes a temporary file of the item on the unit ("" : none) and forgets
  // its name; one that cannot be deleted stays a leftover and the failure
  // passes on.
  void DeleteTemporary(std::string& unit_path);
  void AddLeftovers(const zelCFWUpdateItem& from) {
    leftovers_.insert(leftovers_.end(), from.leftovers_.begin(), from.leftovers_.end());
  }

 private:
  zelCFWUpdateItem* parent_ = nullptr;
  XmlNode node_;
  XmlNode source_;
  std::vector<std::string> leftovers_;
};

// Runs one step of an undoing. A failure is logged and does not pass on: the
// undoing goes on with its other steps, and the failure that caused it stays
// the one told.
// Answers whether the step succeeded. Once a step fails because the link is
// gone, the undoing says so in one log line and tries no further step (each
// would fail the same way); the journal keeps them all for the next run.
bool UndoStep(const std::function<void()>& step);
// Lets undo steps run again: called at the start of a run.
void ResetUndoSteps();

// A safe point of the run: throws zelfw::Error with text 10775 when the user
// asked the run to stop (StopRequested). Called between items, so that what
// is in progress is finished or undone as any failure's would be.
void StopHereIfRequested();

}  // namespace zelfw
