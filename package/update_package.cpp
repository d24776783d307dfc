#include "package/update_package.h"

#include <cerrno>
#include <exception>

#include "package/create_children.h"
#include "platform/output/output.h"
#include "platform/text/text.h"

namespace zelfw {

zelCFWUpdate::~zelCFWUpdate() { children_.Clear(); }

void zelCFWUpdate::Load(const XmlNode& document) {
  LogLiteral("Parse XML...\t\t\t\t\t\t\t\r");
  zelCFWUpdateItem::Load(document);
  CreateChildren(document, "zelFWUpdate",
                 [this](const XmlNode& node, std::string_view name) { CreatePackageChild(node, name); });
}

void zelCFWUpdate::CreatePackageChild(const XmlNode& node, std::string_view name) {
  if (!EqualsIgnoreAsciiCase(name, "zelFWUpdate")) {
    CreateChild(PackageChildKinds(), node, this, name, children_);
    return;
  }
  CheckTargetModel(node, unit_info_path_);
  InstallDeviceHandler(node);
  for (const ChildKind& kind : PackageChildKinds()) {
    CreateChildren(node, kind.element, [this](const XmlNode& child, std::string_view child_name) {
      CreatePackageChild(child, child_name);
    });
  }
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
  while (!children_.empty()) {
    Ref<zelCFWUpdateItem> item(children_.Front());
    uint32_t local = contained;
    try {
      item->Execute(local);
      item->Commit();
      children_.PopFront();
    } catch (const std::exception&) {
      item->Rollback();
      children_.PopFront();
      item.reset();
      if (local != 0) continue;  // a contained failure: the run goes on, unlogged
      Rollback();
      throw;
    } catch (...) {
      item->Rollback();
      LogText(10111, static_cast<uint32_t>(errno));
      children_.PopFront();
      item.reset();
      if (local != 0) continue;
      // Not a standard exception (out of memory in the XML layer): the run
      // must fail rather than offer Finish, so the failure passes on.
      Rollback();
      throw;
    }
  }
  LogText(10112);
}

void zelCFWUpdate::Commit() {
  LogText(10113);
  children_.ForEach([](zelCFWUpdateItem& item) { item.Commit(); });
  children_.Clear();
  LogText(10114);
}

void zelCFWUpdate::Rollback() {
  LogText(10115);
  children_.ForEach([](zelCFWUpdateItem& item) { item.Rollback(); });
  children_.Clear();
  LogText(10116);
}

}  // namespace zelfw
