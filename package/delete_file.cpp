/*
 * Removes one file from the unit. Load finds its size, Validate credits that size to the free
 * volume space, and Execute deletes the file.
 */
#include "package/delete_file.h"

#include "device/remote_files.h"
#include "platform/output/output.h"

namespace zelfw {

void zelCFWDeleteFile::Load(const XmlNode& node) {
  ParseAttributes(node);
  MeasureUnitFile();
}

void zelCFWDeleteFile::Validate(uint64_t& /*object_store_free*/, uint64_t& volume_free,
                                uint64_t& /*total_bytes*/) {
  // Raises the caller's running figure; an absent file was measured as 0 and adds nothing.
  volume_free += unit_size_;
}

void zelCFWDeleteFile::Execute(uint32_t& /*contained*/) {
  ShowStatus(text_id::kRemovingFile);
  LogLiteral("Delete file %ls...\t\t\t\t\t\r", unit_path_);
  {
    Ref<zelCFWRAPI> rapi = GetFWRAPI();
    DeleteUnitFile(*rapi, unit_path_);
  }
  LogLiteral("File deleted (%ls)\t\t\t\t\t\n", unit_path_);
  ShowStatus(text_id::kReady);
}

}  // namespace zelfw
