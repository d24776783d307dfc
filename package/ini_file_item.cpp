/*
 * Brings an INI file from the unit to the PC, lets the child edits change it there and sends the
 * result back. The top-level form replaces the unit file within Execute; the S form uploads under
 * temp_path_ and leaves the move to Commit. An emptied working_copy_ turns later cleanup into a
 * no-op, and an empty temp_path_ does the same for Install and DiscardOld.
 */
#include "package/ini_file_item.h"

#include "device/journal/unit_changes.h"
#include "device/pc_file.h"
#include "package/ini_edits.h"
#include "device/remote_files.h"
#include "platform/output/output.h"

namespace zelfw {

zelCFWIniFile::~zelCFWIniFile() {
  // also an item that never ran (a later item's Load failed) leaves no file
  DeleteWorkingCopy();
}

void zelCFWIniFile::Load(const XmlNode& node) {
  ParseAttributes(node);
  working_copy_ = MakePCTempName();
  // Passing this as the parent lets each edit find the working copy when it runs.
  CreateChildrenByTable(IniFileChildKinds(), node, this, edits_);
}

uint64_t zelCFWIniFile::MostBytesAdded() const {
  uint64_t added = 0;
  edits_.ForEach([&](zelCFWUpdateItem& edit) {
    // Deletions fail the cast and so count for nothing.
    if (auto* add = dynamic_cast<zelCFWIniAdd*>(&edit)) added += add->MostBytesAdded();
  });
  return added;
}

void zelCFWIniFile::Validate(uint64_t& /*object_store_free*/, uint64_t& volume_free,
                             uint64_t& total_bytes) {
  MeasureUnitFile();
  CountEdited(volume_free, total_bytes);
}

void zelCFWIniFile::CountEdited(uint64_t& volume_free, uint64_t& total_bytes) {
  const uint64_t added = MostBytesAdded();
  if (added > volume_free) ThrowNoSpace(unit_path_, kHddVolume, added, volume_free);
  volume_free -= added;
  // room only: the overall bar counts the bytes the items copy, as before
  (void)total_bytes;
}

void zelCFWIniFileS::Validate(uint64_t& object_store_free, uint64_t& volume_free,
                              uint64_t& total_bytes) {
  MeasureUnitFile();
  // A 1000-byte file with 20 bytes of additions needs 1020 in the object store, but only 20 on the
  // volume.
  const uint64_t edited = unit_size_ + MostBytesAdded();
  if (edited > object_store_free) ThrowNoSpace(unit_path_, kObjectStoreVolume, edited, object_store_free);
  // Can throw, so it runs before the object store figure is reduced.
  CountEdited(volume_free, total_bytes);
  object_store_free -= edited;
}

void zelCFWIniFile::EditWorkingCopy(uint32_t& contained) {
  LogLiteral("Updating INI %ls...\t\t\t\t\t\t\r", unit_path_);
  {
    Ref<zelCFWRAPI> rapi = GetFWRAPI();
    // a file missing on the unit gives an empty working copy
    CopyFileToPC(*rapi, unit_path_, working_copy_);
  }
  edits_.ForEach([&](zelCFWUpdateItem& edit) { edit.Execute(contained); });
}

void zelCFWIniFile::FinishWorkingCopy() {
  DeleteWorkingCopy();
  LogLiteral("INI updated (%ls)\t\t\t\t\t\t\r", unit_path_);
}

void zelCFWIniFile::DeleteWorkingCopy() {
  if (working_copy_.empty()) return;
  DeletePcFile(working_copy_);
  // Clearing the name lets Execute, Rollback and the destructor all call this without deleting
  // twice.
  working_copy_.clear();
}

void zelCFWIniFile::Execute(uint32_t& contained) {
  EditWorkingCopy(contained);
  {
    Ref<zelCFWRAPI> rapi = GetFWRAPI();
    AddLeftover(ReplaceUnitFile(*rapi, working_copy_, unit_path_, temp_path_));
  }
  FinishWorkingCopy();
}

void zelCFWIniFile::Rollback() {
  edits_.Clear();
  DeleteWorkingCopy();
  DeleteUnitTemp();
}

void zelCFWIniFile::DeleteUnitTemp() { DeleteTemporary(temp_path_); }

void zelCFWIniFileS::Execute(uint32_t& contained) {
  EditWorkingCopy(contained);
  {
    Ref<zelCFWRAPI> rapi = GetFWRAPI();
    // kept at once, so that Rollback finds a partly written upload too
    temp_path_ = MakeUnitTempName(*rapi);
    // Noted before the copy starts, so the name is on record even if the upload breaks off.
    NoteUpload(temp_path_);
    CopyFileToUnit(*rapi, WorkingCopyPath(), temp_path_);
  }
  FinishWorkingCopy();
}

void zelCFWIniFileS::Commit() {
  Install();
  DiscardOld();
}

void zelCFWIniFileS::Install() {
  // Nothing was uploaded, or DiscardOld has already finished with it.
  if (temp_path_.empty()) return;
  staged_.Install(temp_path_, unit_path_);
}

// temp_path_ stays set here, so a following Rollback still handles that name.
void zelCFWIniFileS::Uninstall() { AddLeftover(staged_.Uninstall(temp_path_, unit_path_)); }

void zelCFWIniFileS::DiscardOld() {
  if (temp_path_.empty()) return;
  AddLeftover(staged_.DiscardOld());
  // Ends the upload's life: later Install and DiscardOld calls do nothing.
  temp_path_.clear();
}

void zelCFWIniFileS::Rollback() {
  DeleteWorkingCopy();
  // the edited file must not stay behind in the unit's root
  DeleteUnitTemp();
}

}  // namespace zelfw
