#pragma once
// zelCFWUpdate: the root of an update package, standing for the document
// element "zelFWUpdate" of zelFWUpd.xml. The update worker owns one per run
// as a plain object.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "package/child_list.h"
#include "package/create_children.h"
#include "package/update_item.h"

namespace zelfw {

inline constexpr const char* kUnitInfoPath = "\\HDD\\APP\\Unit.xml";

// A top-level item whose contained failure was undone while the run went on
// (a transaction): that part of the package did not happen.
struct UndoneTransaction {
  size_t position = 0;       // among the package's top-level items, from 1
  std::string first_target;  // the unit path of its first file, "" if none
  std::string text;          // the failure that undid it
};

class zelCFWUpdate : public zelCFWUpdateItem {
 public:
  zelCFWUpdate() = default;
  ~zelCFWUpdate() override;

  // Keeps the document, checks the model against the unit, installs the
  // device handler on the unit and builds the top-level items. A document
  // whose root is not "zelFWUpdate" loads with no items. Errors of an item's
  // Load pass out; the items made so far stay for Rollback.
  void Load(const XmlNode& document) override;
  // Load without putting the device handler on the unit: the model is
  // checked and the items are built, so that their plan can be shown and
  // validated while the unit stays as it is.
  void LoadWithoutHandler(const XmlNode& document);
  // Builds the top-level items of the package's root element, in the order
  // they run. With on_error, an element that fails to load is told there and
  // the others are still built (see CreateChildrenByTable).
  void LoadItems(const XmlNode& root, const LoadErrorFn& on_error = {});
  void Validate(uint64_t& object_store_free, uint64_t& volume_free,
                uint64_t& total_bytes) override;
  // Runs, commits and drops each top-level item in turn. A failed item is
  // rolled back; unless it declared its failure contained, the rest of the
  // package is rolled back too and the failure passes on. A contained failure
  // is logged and kept in UndoneTransactions. A roll-back that fails is
  // logged and never takes the place of the failure that caused it.
  // contained is the starting flag of every item and is never changed.
  void Execute(uint32_t& contained) override;
  void Commit() override;
  // Rolls back every item left, going on past one whose roll-back failed.
  void Rollback() override;

  ChildList& Children() { return children_; }
  const std::string& UnitInfoPath() const { return unit_info_path_; }
  // The transactions undone while the run went on, in package order.
  const std::vector<UndoneTransaction>& UndoneTransactions() const { return undone_; }

 private:
  void LoadPackage(const XmlNode& document, bool install_handler);
  void CreatePackageChild(const XmlNode& node, std::string_view name, bool install_handler);
  void RecordUndone(size_t position, const zelCFWUpdateItem& item, const std::string& text);

  ChildList children_;
  std::vector<UndoneTransaction> undone_;
  std::string unit_info_path_ = kUnitInfoPath;
};

// Compares the package's "target-model" with the model in the unit's model
// file. "Package for unknown model...", "Couldn't check model.", "This
// package is not specified for connected device" (after text 10237 in the
// detail box).
void CheckTargetModel(const XmlNode& element, const std::string& unit_info_path);

// Copies the "device-handler" library from the program's folder to a fresh
// name on the unit and makes it the wrapper's handler library. Any standard
// failure becomes "Coundn't copy main module (%s)".
void InstallDeviceHandler(const XmlNode& element);

}  // namespace zelfw
