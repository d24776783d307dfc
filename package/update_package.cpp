#include "package/update_package.h"

#include <cerrno>
#include <exception>

#include "device/link_state.h"
#include "package/create_children.h"
#include "package/update_transaction.h"
#include "platform/output/output.h"
#include "platform/text/text.h"

namespace zelfw {
namespace {

bool LinkDownNow() {
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  return LinkDown(*rapi);
}

}  // namespace

zelCFWUpdate::~zelCFWUpdate() { children_.Clear(); }

void zelCFWUpdate::Load(const XmlNode& document) { LoadPackage(document, true); }

void zelCFWUpdate::LoadWithoutHandler(const XmlNode& document) { LoadPackage(document, false); }

void zelCFWUpdate::LoadPackage(const XmlNode& document, bool install_handler) {
  LogLiteral("Parse XML...\t\t\t\t\t\t\t\r");
  zelCFWUpdateItem::Load(document);
  CreateChildren(document, "zelFWUpdate", [&](const XmlNode& node, std::string_view name) {
    CreatePackageChild(node, name, install_handler);
  });
}

void zelCFWUpdate::CreatePackageChild(const XmlNode& node, std::string_view name,
                                      bool install_handler) {
  if (!EqualsIgnoreAsciiCase(name, "zelFWUpdate")) {
    CreateChild(PackageChildKinds(), node, this, name, children_);
    return;
  }
  CheckTargetModel(node, unit_info_path_);
  if (install_handler) InstallDeviceHandler(node);
  LoadItems(node);
}

void zelCFWUpdate::LoadItems(const XmlNode& root, const LoadErrorFn& on_error) {
  CreateChildrenByTable(PackageChildKinds(), root, this, children_, on_error);
}

void zelCFWUpdate::Validate(uint64_t& object_store_free, uint64_t& volume_free,
                            uint64_t& total_bytes) {
  LogLiteral("Validation...\t\t\t\t\t\t\r");
  children_.ForEach([&](zelCFWUpdateItem& item) {
    item.Validate(object_store_free, volume_free, total_bytes);
  });
  LogLiteral("Validate complete\t\t\t\t\t\r");
}

void zelCFWUpdate::Execute(uint32_t& contained) {
  LogLiteral("Execute...\t\t\t\t\t\t\t\r");
  size_t position = 0;
  while (!children_.empty()) {
    // between items nothing is half done: a stop asked for leaves here
    StopHereIfRequested();
    Ref<zelCFWUpdateItem> item(children_.Front());
    uint32_t local = contained;
    ++position;
    try {
      item->Execute(local);
      item->Commit();
      AddLeftovers(*item);
      children_.PopFront();
    } catch (const std::exception& e) {
      const std::string text = e.what();
      UndoStep([&] { item->Rollback(); });
      AddLeftovers(*item);
      children_.PopFront();
      // A transaction cut by a lost link was not undone: what the roll-back
      // could not reach is for the next run to put right, and the run stops
      // here as a disconnected one.
      if (local != 0 && !LinkDownNow()) {
        // a contained failure: the run goes on without this part
        RecordUndone(position, *item, text);
        continue;
      }
      item.reset();
      Rollback();
      throw;
    } catch (...) {
      const int error = errno;
      UndoStep([&] { item->Rollback(); });
      LogText(text_id::kItemFailedUnexpectedly, static_cast<uint32_t>(error));
      AddLeftovers(*item);
      children_.PopFront();
      if (local != 0 && !LinkDownNow()) {
        RecordUndone(position, *item, FormatText(LoadLanguageString(text_id::kItemFailedUnexpectedly), static_cast<uint32_t>(error)));
        continue;
      }
      item.reset();
      // Not a standard exception (out of memory in the XML layer): the run
      // must fail rather than offer Finish, so the failure passes on.
      Rollback();
      throw;
    }
  }
  LogText(text_id::kAllItemsProcessed);
}

void zelCFWUpdate::Commit() {
  LogText(text_id::kLogCommitting);
  children_.ForEach([](zelCFWUpdateItem& item) { item.Commit(); });
  children_.Clear();
  LogText(text_id::kLogCommitted);
}

void zelCFWUpdate::Rollback() {
  LogText(text_id::kLogUndoing);
  children_.ForEach([&](zelCFWUpdateItem& item) {
    UndoStep([&] { item.Rollback(); });
    AddLeftovers(item);
  });
  children_.Clear();
  LogText(text_id::kLogUndone);
}

void zelCFWUpdate::RecordUndone(size_t position, const zelCFWUpdateItem& item,
                                const std::string& text) {
  UndoneTransaction undone{position, "", text};
  if (auto* transaction = dynamic_cast<const zelCFWUpdateTransaction*>(&item))
    undone.first_target = transaction->FirstTarget();
  // the failure's own line breaks would split the log line
  std::string shown = text;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  LogLiteral("Transaction undone (%ls)\t\t\t\t\t\n", shown);
  undone_.push_back(std::move(undone));
}

}  // namespace zelfw
