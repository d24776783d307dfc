#include "run/worker/pc_work_folder.h"

#include <system_error>

#include "device/journal/unit_journal.h"
#include "device/remote_files.h"
#include "platform/base/error.h"
#include "platform/output/output.h"
#include "platform/output/pc_file_error.h"

namespace zelfw {

std::filesystem::path PcWorkFolderForSerial(std::string_view serial) {
  return std::filesystem::path(JournalPathForSerial(serial)).replace_extension(".work");
}

RunWorkFolder::RunWorkFolder(std::string_view serial) : folder_(PcWorkFolderForSerial(serial)) {
  std::error_code ec;
  // the folder is the program's own: a symbolic link in it, or in its
  // place, is removed, not followed
  std::filesystem::remove_all(folder_, ec);
  if (ec) throw Error(PcFileNotWrittenText(folder_.string(), ec.message()), FailureKind::kPcFile);
  if (OwnCheck own = MakeOwnFolder(folder_); !own) throw Error(OwnRefusalText(own), FailureKind::kPcFileRefused);
  SetPcWorkFolder(folder_);
}

RunWorkFolder::~RunWorkFolder() {
  SetPcWorkFolder({});
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);  // what stays goes with the next run
}

}  // namespace zelfw
