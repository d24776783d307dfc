/*
 * Replaces one unit file in two stages: the PC file is uploaded under a temporary name, then
 * staged_ swaps it onto unit_path_. temp_path_ carries the upload from Execute to Install and
 * Uninstall. Names that staged_ hands back become leftovers of the item.
 */
#include "package/update_file.h"

#include "device/journal/unit_changes.h"
#include "device/remote_files.h"
#include "platform/output/output.h"

namespace zelfw {

void zelCFWUpdateFile::Validate(uint64_t& object_store_free, uint64_t& volume_free,
                                uint64_t& total_bytes) {
  const uint64_t existing = ExistingTargetSize();
  LogText(text_id::kUpdateSizes, unit_path_, source_size_, existing, volume_free);
  // Both checks come before the subtractions, so neither counter drops below zero and a throw
  // leaves all three totals untouched.
  if (source_size_ > object_store_free)
    ThrowNoSpace(unit_path_, kObjectStoreVolume, source_size_, object_store_free);
  if (source_size_ > volume_free + existing)
    ThrowNoSpace(unit_path_, kHddVolume, source_size_, volume_free + existing);
  // the temporary copy lives in the unit's root until Commit
  object_store_free -= source_size_;
  // With 100 free, 30 existing and a source of 120, the check passed against 130 and 10 remain for
  // later items.
  volume_free = volume_free + existing - source_size_;
  total_bytes += source_size_;
}

void zelCFWUpdateFile::Execute(uint32_t& /*contained*/) {
  ShowStatus(text_id::kCopyingFile);
  LogLiteral("Updating %ls ...\n", pc_path_);
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  // kept at once, so that Rollback finds it even when the copy fails
  temp_path_ = MakeUnitTempName(*rapi);
  NoteUpload(temp_path_);
  CopyFileToUnit(*rapi, pc_path_, temp_path_);
  LogLiteral("Update complete (%ls) (%ls)\n", pc_path_, temp_path_);
  ShowStatus(text_id::kReady);
}

void zelCFWUpdateFile::Commit() {
  Install();
  DiscardOld();
}

void zelCFWUpdateFile::Install() { staged_.Install(temp_path_, unit_path_); }

void zelCFWUpdateFile::Uninstall() { AddLeftover(staged_.Uninstall(temp_path_, unit_path_)); }

void zelCFWUpdateFile::DiscardOld() { AddLeftover(staged_.DiscardOld()); }

}  // namespace zelfw
