/*
 * Puts one PC file onto the unit as a single step of a package. Load resolves the unit path and
 * the PC path and measures the source, and Validate uses that size to take room from the running
 * volume total. Execute then replaces the target, and Rollback works from the temporary path that
 * Execute handed to the replacement.
 */
#include "package/copy_file.h"

#include "device/pc_file.h"
#include "device/remote_files.h"
#include "device/unit_file.h"
#include "device/unit_path.h"
#include "package/program_folder.h"
#include "platform/base/error.h"
#include "platform/output/output.h"

namespace zelfw {

void zelCFWCopyFile::Load(const XmlNode& node) {
  element_ = node;
  ParseAttributes(node);
  uint32_t error = 0;
  PcFile source = PcFile::OpenForRead(pc_path_, &error);
  if (!source) throw Error(FormatText("file doesn't exist. (%ls)", pc_path_), FailureKind::kPackageDamaged);
  source_size_ = source.Size();
}

void zelCFWCopyFile::ParseAttributes(const XmlNode& node) {
  const std::string file = RequiredAttribute(node, "file");
  const std::string target_folder = RequiredAttribute(node, "target-path");
  const std::string source_folder = RequiredAttribute(node, "source-path");
  unit_path_ = NormalizeUnitPath(JoinUnitPath(target_folder, file));
  CheckUnitPathLength(unit_path_);
  pc_path_ = ComposePcSourcePath(source_folder, file);
}

uint64_t zelCFWCopyFile::ExistingTargetSize() const {
  if (!existing_target_size_) {
    Ref<zelCFWRAPI> rapi = GetFWRAPI();
    uint64_t size = 0;
    // An absent target is stored as 0, which still counts as measured, so later calls do not probe
    // the unit again.
    existing_target_size_ = ProbeUnitFile(rapi->Api(), unit_path_, &size) ? size : 0;
  }
  return *existing_target_size_;
}

void zelCFWCopyFile::Validate(uint64_t& /*object_store_free*/, uint64_t& volume_free,
                              uint64_t& total_bytes) {
  const uint64_t existing = ExistingTargetSize();
  // the replaced file's bytes come free as the new ones are written
  if (source_size_ > volume_free + existing)
    ThrowNoSpace(unit_path_, kHddVolume, source_size_, volume_free + existing);
  // The check above keeps this unsigned subtraction from wrapping. With 100 bytes free, an old
  // file of 40 and a source of 120, the 120 fits in 140 and 20 stay free for the items after it.
  volume_free = volume_free + existing - source_size_;
  total_bytes += source_size_;
}

void zelCFWCopyFile::Execute(uint32_t& /*contained*/) {
  ShowStatus(text_id::kCopyingFile);
  LogLiteral("Copy %ls...\t\t\t\t\t\t\r", pc_path_);
  {
    Ref<zelCFWRAPI> rapi = GetFWRAPI();
    AddLeftover(ReplaceUnitFile(*rapi, pc_path_, unit_path_, temp_path_));
  }
  LogLiteral("File copied (%ls)\t\t\t\t\t\t\r", pc_path_);
  ShowStatus(text_id::kReady);
}

void zelCFWCopyFile::Rollback() { DeleteTemporary(temp_path_); }

}  // namespace zelfw
