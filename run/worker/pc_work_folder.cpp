#include "run/worker/pc_work_folder.h"

#include <set>
#include <system_error>

#include "device/journal/unit_journal.h"
#include "device/pc_kept_copy.h"
#include "device/remote_files.h"
#include "platform/base/error.h"
#include "platform/output/output.h"
#include "platform/output/pc_file_error.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

// Old versions kept on the PC that the unit's journal does not name: a power
// cut between a copy's making and its record, or between the record's
// clearing and the copy's removal (whose rename or unlink need not have
// reached the disk), leaves one that nothing restores from. They go; with a
// journal that cannot be read, what it names is not known and all stay.
void RemoveUnnamedPcCopies(std::string_view serial) {
  const fs::path journal_file = JournalPathForSerial(serial);
  const fs::path folder = PcKeptFolder(journal_file);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  const UnitJournal journal(journal_file);
  if (journal.damage()) return;
  std::set<fs::path> named;
  for (const PcKeptEntry& kept : journal.entries().pc_kept) named.insert(fs::path(kept.pc_copy).filename());
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    const fs::file_status status = e.symlink_status(ec);
    if (!named.count(e.path().filename()) && !fs::is_directory(status)) fs::remove(e.path(), ec);
  }
}

}  // namespace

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
  RemoveUnnamedPcCopies(serial);
}

RunWorkFolder::~RunWorkFolder() {
  SetPcWorkFolder({});
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);  // what stays goes with the next run
}

}  // namespace zelfw
