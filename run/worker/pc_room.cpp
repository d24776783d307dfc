/*
 * Sums what a run needs on the PC and stops it with an error when a file system has less room than
 * that. CheckPcRoom goes through the needs twice: first it adds them up by device number, since
 * folders on one file system share its free room, then it compares each sum with what is available
 * there. WorkingCopyBytes works out the figure for the INI items by walking the item tree.
 */
#include "run/worker/pc_room.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <system_error>

#include "package/ini_file_item.h"
#include "package/update_transaction.h"
#include "platform/base/error.h"
#include "platform/output/output.h"
#include "platform/output/pc_file_error.h"

namespace zelfw {
namespace {

[[noreturn]] void RoomNotTold(const std::filesystem::path& folder, const std::string& why) {
  throw Error(PcFileNotWrittenText(folder.string(), why), FailureKind::kPcFile);
}

// The folder itself, or the nearest parent that exists (a backup folder
// given on the command line may not be made yet).
std::filesystem::path ExistingFolder(std::filesystem::path folder) {
  std::error_code ec;
  folder = std::filesystem::absolute(folder, ec);
  // The climb ends at the root, which has no relative part: with only /a there, /a/b/c gives /a.
  while (!std::filesystem::exists(folder, ec) && folder.has_relative_path())
    folder = folder.parent_path();
  return folder;
}

}  // namespace

uint64_t WorkingCopyBytes(const ChildList& items) {
  uint64_t bytes = 0;
  items.ForEach([&](const zelCFWUpdateItem& item) {
    if (const auto* transaction = dynamic_cast<const zelCFWUpdateTransaction*>(&item))
      bytes += WorkingCopyBytes(transaction->Children());
    else if (const auto* ini = dynamic_cast<const zelCFWIniFile*>(&item))
      bytes += ini->MostEditedSize();
  });
  return bytes;
}

void CheckPcRoom(const std::vector<PcRoomNeed>& needs) {
  struct FileSystem {
    std::filesystem::path folder;    // the first folder named on it
    std::filesystem::path existing;  // that folder, or its nearest parent that exists
    uint64_t bytes = 0;
  };
  std::map<dev_t, FileSystem> by_device;
  // Keeps the order of the needs, so that with two full disks the error names the one listed
  // first, not the one with the lower device number.
  std::vector<dev_t> order;
  for (const PcRoomNeed& need : needs) {
    // A need of nothing is not measured, so its folder cannot stop the run.
    if (need.bytes == 0) continue;
    const std::filesystem::path existing = ExistingFolder(need.folder);
    struct stat st {};
    if (::stat(existing.c_str(), &st) != 0) RoomNotTold(need.folder, std::strerror(errno));
    auto [it, added] = by_device.try_emplace(st.st_dev, FileSystem{need.folder, existing, 0});
    if (added) order.push_back(st.st_dev);
    it->second.bytes += need.bytes;
  }
  for (dev_t device : order) {
    const FileSystem& fs = by_device[device];
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(fs.existing, ec);
    if (ec) RoomNotTold(fs.folder, ec.message());
    // The subtraction is unsigned and would wrap without this test: 100 needed and 70 available
    // reports 30 missing.
    if (space.available < fs.bytes)
      throw Error(PcNoRoomText(fs.folder.string(), fs.bytes - space.available),
                  FailureKind::kPcNoRoom);
  }
}

std::string PcNoRoomText(const std::string& folder, uint64_t missing) {
  if (missing == 1) return FormatText(LoadLanguageString(text_id::kPcNoRoomOneByte), folder);
  return FormatText(LoadLanguageString(text_id::kPcNoRoom), folder, missing);
}

}  // namespace zelfw
