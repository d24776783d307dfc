#pragma once
// zelCFWUpdateTransaction: a "zelFWUpdateTransaction" element. Its removals,
// file updates and INI updates prepare in Execute without destroying anything
// on the unit and stand or fall together; its failure is contained, so the
// run goes on with the next top-level item.
#include <string>

#include "device/journal/unit_changes.h"
#include "package/child_list.h"
#include "package/update_item.h"

namespace zelfw {

class zelCFWUpdateTransaction : public zelCFWUpdateItem {
 public:
  // Builds the children: all removals, then all file updates, then all INI
  // updates, each group in document order. The element itself is not kept.
  void Load(const XmlNode& node) override;
  // The children's temporary copies all exist at once, so they must fit the
  // object store together; the next item is measured against the same
  // object-store space as this transaction.
  void Validate(uint64_t& object_store_free, uint64_t& volume_free,
                uint64_t& total_bytes) override;
  // Sets contained to 1 before anything can fail.
  void Execute(uint32_t& contained) override;
  // All or nothing: installs every child keeping the old version of each
  // target aside, and only once all are in place deletes the old versions.
  // A failed install undoes the children installed, the last first, and the
  // failure passes on for Rollback.
  void Commit() override;
  // Rolls back every child, going on past a child whose roll-back failed.
  void Rollback() override;

  const ChildList& Children() const { return children_; }
  // The unit path of the first child ("" when there is none), which names the
  // transaction to the user.
  const std::string& FirstTarget() const { return first_target_; }

 private:
  void InstallChildren();
  // Never fails: an old version that cannot be deleted is left for recovery.
  void DiscardOldVersions();

  ChildList children_;
  std::string first_target_;
  // the journal's record of the children's moves, for recovery after a
  // pulled cable
  TransactionNotes notes_;
};

}  // namespace zelfw
