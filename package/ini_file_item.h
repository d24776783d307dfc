#pragma once
// INI file items: a "zelFWINIUpdate" element names an INI file on the unit.
// The file is brought to the PC as a working copy, its edits (zelFWINIDelete
// and zelFWINIAdd children) are applied there, and the edited file goes back
// to the unit only when every edit succeeded.
#include <span>
#include <string>

#include "package/child_list.h"
#include "package/create_children.h"
#include "package/file_item.h"
#include "package/staged_replacement.h"

namespace zelfw {

// The INI file item's children: all deletions, then all additions.
std::span<const ChildKind> IniFileChildKinds();

// zelCFWIniFile: a top-level "zelFWINIUpdate". Execute writes the edited file
// back over the unit's file, beside it first where the volume has room, so
// that a write cut short leaves the old file whole.
class zelCFWIniFile : public zelBCFWFile {
 public:
  ~zelCFWIniFile() override;

  // Reads "file" and "source-path" (a folder on the unit), makes the working
  // copy on the PC and builds the edits. The element itself is not kept.
  void Load(const XmlNode& node) override;
  void ParseAttributes(const XmlNode& node) override { ParseRemovalAttributes(node); }

  // The edited file is counted at the most its edits can make of it: its
  // size now plus what every addition can add (deletions are not counted
  // off). It is written over the old one (in place, with the old version
  // kept on the PC, when there is no room beside it), so only the growth
  // must fit the volume.
  void Validate(uint64_t& object_store_free, uint64_t& volume_free, uint64_t& total_bytes) override;
  void Execute(uint32_t& contained) override;
  void Commit() override {}
  void Rollback() override;

  // The PC file the edits work on; "" once it is gone.
  const std::string& WorkingCopyPath() const { return working_copy_; }
  // The temporary name on the unit; "" while there is none (inside a
  // transaction: until Execute chose one and after Commit moved it).
  const std::string& UnitTempPath() const { return temp_path_; }
  const ChildList& Edits() const { return edits_; }
  // The most the edited file can hold (measured by Validate): the room its
  // working copy needs on the PC.
  uint64_t MostEditedSize() const { return UnitSize() + MostBytesAdded(); }

 protected:
  // Logs the start, copies the unit's file to the working copy and applies
  // every edit in list order. A failure passes out; the unit is unchanged.
  void EditWorkingCopy(uint32_t& contained);
  // Deletes the working copy and logs the end.
  void FinishWorkingCopy();
  void DeleteWorkingCopy();

  // Deletes the unit file at temp_path_, if any; one that cannot be deleted
  // is kept as a leftover and the failure passes on.
  void DeleteUnitTemp();
  // The most bytes the edits can add to the file.
  uint64_t MostBytesAdded() const;
  // Counts the edited file against the volume, its size measured.
  void CountEdited(uint64_t& volume_free, uint64_t& total_bytes);

  ChildList edits_;
  std::string temp_path_;

 private:
  std::string working_copy_;
};

// zelCFWIniFileS: a "zelFWINIUpdate" inside a transaction. Execute puts the
// edited file under a temporary name in the unit's root; Commit moves it
// over the INI file (in a transaction's phases: Install keeping the old file
// aside, then DiscardOld or Uninstall); Rollback deletes it.
class zelCFWIniFileS : public zelCFWIniFile {
 public:
  // As the top-level item, and the edited file waits in the unit's root
  // until Commit: it must fit the object store too.
  void Validate(uint64_t& object_store_free, uint64_t& volume_free, uint64_t& total_bytes) override;
  void Execute(uint32_t& contained) override;
  void Commit() override;
  void Rollback() override;
  void Install() override;
  void Uninstall() override;
  void DiscardOld() override;

 private:
  StagedReplacement staged_;
};

}  // namespace zelfw
