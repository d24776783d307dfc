#include "package/update_transaction.h"

#include "package/create_children.h"
#include "platform/output/output.h"

namespace zelfw {

void zelCFWUpdateTransaction::Load(const XmlNode& node) {
  CreateChildrenByTable(TransactionChildKinds(), node, this, children_);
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
  children_.ForEach([&](zelCFWUpdateItem& child) { child.Execute(contained); });
}

void zelCFWUpdateTransaction::Commit() {
  ShowStatus(10013);
  LogLiteral("Committing transaction...\t\t\t\t\t\n");
  children_.ForEach([](zelCFWUpdateItem& child) { child.Commit(); });
  children_.Clear();
  LogLiteral("Transaction complete.\t\t\t\t\t\t\n");
  ShowStatus(10000);
}

void zelCFWUpdateTransaction::Rollback() {
  children_.ForEach([](zelCFWUpdateItem& child) { child.Rollback(); });
  children_.Clear();
}

}  // namespace zelfw
