#include "run/unit_lock.h"

#include "device/journal/unit_journal.h"
#include "platform/output/output.h"
#include "platform/output/pc_file_error.h"

namespace zelfw {

std::filesystem::path UnitLockPath(std::string_view serial) {
  return std::filesystem::path(JournalPathForSerial(serial)).replace_extension(".lock");
}

std::optional<std::string> UnitLock::Take(std::string_view serial) {
  return TakeAt(UnitLockPath(serial), serial);
}

std::optional<std::string> UnitLock::TakeAt(const std::filesystem::path& file, std::string_view serial) {
  std::string error;
  OwnCheck refused;
  pid_t holder = 0;
  switch (lock_.TryLock(file, &holder, &error, &refused)) {
    case FileLock::Result::kTaken:
      return std::nullopt;
    case FileLock::Result::kBusy:
      busy_ = true;
      busy_pid_ = holder;
      refusal_kind_ = FailureKind::kUnitLocked;
      return FormatText(LoadLanguageString(text_id::kUnitBusy), std::string(serial),
                        static_cast<uint32_t>(holder));
    case FileLock::Result::kFailed:
      break;
  }
  // a lock file, or folder, that is not the program's own is named itself
  if (refused.fault != OwnFault::kSystem) {
    refusal_kind_ = FailureKind::kPcFileRefused;
    return OwnRefusalText(refused);
  }
  refusal_kind_ = FailureKind::kPcFile;
  return PcFileNotWrittenText(file.string(), error);
}

}  // namespace zelfw
