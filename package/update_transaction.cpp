#include "package/update_transaction.h"

#include <algorithm>

#include "package/create_children.h"
#include "package/file_item.h"
#include "platform/output/output.h"

namespace zelfw {

void zelCFWUpdateTransaction::Load(const XmlNode& node) {
  CreateChildrenByTable(TransactionChildKinds(), node, this, children_);
  if (!children_.empty())
    if (auto* file = dynamic_cast<const zelBCFWFile*>(children_.Front()))
      first_target_ = file->UnitPath();
}

void zelCFWUpdateTransaction::Validate(uint64_t& object_store_free, uint64_t& volume_free,
                                       uint64_t& total_bytes) {
  const uint64_t object_store_before = object_store_free;
  children_.ForEach([&](zelCFWUpdateItem& child) {
    child.Validate(object_store_free, volume_free, total_bytes);
  });
  object_store_free = object_store_before;
}

void zelCFWUpdateTransaction::Execute(uint32_t& contained) {
  contained = 1;
  LogLiteral("Processing new transaction...\t\t\t\t\n");
  notes_.Begin();
  // a stop asked for while the transaction prepares undoes it whole
  children_.ForEach([&](zelCFWUpdateItem& child) {
    StopHereIfRequested();
    child.Execute(contained);
  });
  // and once it is prepared, before anything old is replaced
  StopHereIfRequested();
}

void zelCFWUpdateTransaction::Commit() {
  ShowStatus(text_id::kCommittingChanges);
  LogLiteral("Committing transaction...\t\t\t\t\t\n");
  // Execute prepared every child without destroying anything; from here on
  // each phase leaves every target either old or recoverable.
  notes_.Installing();
  InstallChildren();
  notes_.Cleaning();
  DiscardOldVersions();
  children_.Clear();
  // an old version left behind keeps the entry, for the next run to delete
  if (Leftovers().empty()) notes_.Resolved();
  LogLiteral("Transaction complete.\t\t\t\t\t\t\n");
  ShowStatus(text_id::kReady);
}

void zelCFWUpdateTransaction::InstallChildren() {
  size_t installing = 0;
  try {
    children_.ForEach([&](zelCFWUpdateItem& child) {
      child.Install();
      ++installing;
    });
  } catch (...) {
    notes_.Stop();
    // the failed child is undone too, in case it got part of the way
    for (size_t i = std::min(installing + 1, children_.size()); i-- > 0;)
      UndoStep([&] { children_.at(i)->Uninstall(); });
    throw;
  }
}

void zelCFWUpdateTransaction::DiscardOldVersions() {
  children_.ForEach([&](zelCFWUpdateItem& child) {
    child.DiscardOld();
    AddLeftovers(child);
  });
}

void zelCFWUpdateTransaction::Rollback() {
  notes_.Stop();
  // every child puts back what is its own, whatever became of the others
  bool all_back = true;
  children_.ForEach([&](zelCFWUpdateItem& child) {
    all_back = UndoStep([&] { child.Rollback(); }) && all_back;
    AddLeftovers(child);
  });
  children_.Clear();
  // what could not be put back stays in the journal for the next run
  if (all_back && Leftovers().empty()) UndoStep([&] { notes_.Resolved(); });
}

}  // namespace zelfw
