#include "device/pc_kept_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "device/journal/unit_journal.h"
#include "device/remote_files.h"
#include "platform/base/error.h"
#include "platform/io/temp_files.h"
#include "platform/output/output.h"
#include "platform/output/pc_file_error.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

// fsync of a file or a folder; the system's message when it fails.
void Sync(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  const bool ok = ::fsync(fd) == 0;
  // Saved at once, because close may change errno.
  const int error = errno;
  ::close(fd);
  if (!ok) throw std::system_error(error, std::generic_category(), path.string());
}

fs::path CopyFolder() {
  UnitJournal* journal = CurrentJournal();
  return journal ? PcKeptFolder(journal->file()) : TempDirectory();
}

}  // namespace

fs::path PcKeptFolder(const fs::path& journal_file) {
  // Only the last extension is replaced: /j/123.log gives /j/123.old.
  return journal_file.parent_path() / (journal_file.stem().string() + ".old");
}

PcKeptCopy PcKeptCopy::Keep(zelCFWRAPI& rapi, const std::string& target, uint64_t old_size,
                            uint64_t new_size) {
  const fs::path folder = CopyFolder();
  std::string pc_copy;
  try {
    std::error_code ec;
    if (CurrentJournal()) {
      // "<serial>.old" in the state folder: the program's own, 0700
      if (OwnCheck own = MakeOwnFolder(folder); !own) throw Error(OwnRefusalText(own), FailureKind::kPcFileRefused);
    } else {
      fs::create_directories(folder, ec);
      if (ec) throw std::system_error(ec, folder.string());
    }
    pc_copy = CreateTempFile(folder, kTempPrefix, ec).string();
    if (ec) throw std::system_error(ec, folder.string());
    CopyFileToPC(rapi, target, pc_copy);
    // the only copy of the old version from here on: on the disk before the
    // target is touched
    Sync(pc_copy, O_RDONLY);
    Sync(folder, O_RDONLY | O_DIRECTORY);
    const uintmax_t kept = fs::file_size(pc_copy, ec);
    if (ec || kept != old_size)
      throw Error(FormatText("%ls holds %llu bytes, not %llu", pc_copy, uint64_t{ec ? 0 : kept}, old_size), FailureKind::kPcFile);
    if (UnitJournal* journal = CurrentJournal()) journal->RecordPcKept({target, pc_copy, old_size, new_size});
  } catch (const std::exception& e) {
    std::error_code ignored;
    if (!pc_copy.empty()) fs::remove(pc_copy, ignored);
    throw Error(FormatText(LoadLanguageString(text_id::kOldNotKeptOnPc), target,
                           pc_copy.empty() ? folder.string() : pc_copy, std::string(e.what())), FailureKind::kPcFile);
  }
  LogText(text_id::kOldKeptOnPc, target, pc_copy);
  return PcKeptCopy(target, pc_copy);
}

// Emptying the source's pc_copy_ turns a later Restore or Done on it into a no-op.
PcKeptCopy::PcKeptCopy(PcKeptCopy&& other) noexcept
    : target_(std::move(other.target_)), pc_copy_(std::exchange(other.pc_copy_, "")) {}

void PcKeptCopy::Restore(zelCFWRAPI& rapi) {
  if (pc_copy_.empty()) return;
  CopyFileToUnit(rapi, pc_copy_, target_);
  LogText(text_id::kOldRestoredFromPc, target_, pc_copy_);
  Forget();
}

void PcKeptCopy::Done() { Forget(); }

void PcKeptCopy::Forget() {
  if (pc_copy_.empty()) return;
  // The note goes first: a stop between the two steps leaves a stray file, not a note naming a
  // missing copy.
  if (UnitJournal* journal = CurrentJournal()) journal->ClearPcKept(target_);
  std::error_code ignored;
  fs::remove(pc_copy_, ignored);
  pc_copy_.clear();
}

}  // namespace zelfw
