/*
 * Carries a NAND backup through its life on the PC: created under a temporary name, filled, synced
 * and closed, measured from the disk, then renamed into place. ReplaceFile expects a file that is
 * already synced and closed, since it handles names and not contents.
 */
#include "run/nand/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/formats/crc64/crc64.h"
#include "platform/io/file_io.h"
#include "platform/io/own_files.h"

namespace zelfw {

bool BackupFile::Create(const std::string& path) {
  // O_EXCL below fails on a name that exists, so the leftover goes first; finding none is no
  // error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  OwnCheck check;
  fd_ = OpenOwnFile(path, O_RDWR | O_CREAT | O_EXCL, &check);
  // A refusal by the ownership check need not come from a system call, so errno gets a definite
  // value for the caller's message.
  if (!is_open() && check.fault != OwnFault::kSystem) errno = EEXIST;
  return is_open();
}

bool BackupFile::OpenExisting(const std::string& path) {
  fd_ = OpenRegularForRead(path);
  return is_open();
}

bool BackupFile::WriteAll(const uint8_t* data, size_t size) { return zelfw::WriteAll(fd_.get(), data, size); }

size_t BackupFile::ReadFull(uint8_t* data, size_t size) {
  size_t got = 0;
  return ReadAll(fd_.get(), data, size, &got) ? got : SIZE_MAX;
}

bool BackupFile::SyncAndClose() {
  bool ok = ::fsync(fd_.get()) == 0;
  // Close comes first in the condition so that the descriptor is released even when fsync failed.
  return fd_.Close() && ok;
}

void BackupFile::Close() { fd_.Reset(); }

std::string PreviousBackupPath(const std::string& backup) { return backup + ".prev"; }

bool ReplaceFile(const std::string& from, const std::string& to) {
  const std::string prev = PreviousBackupPath(to);
  struct stat old {};
  const bool exists = ::lstat(to.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists && !S_ISREG(old.st_mode)) {
    errno = EEXIST;
    return false;
  }
  // a second name for the old backup, so that `to` always names a complete one
  if (exists) {
    if (::unlink(prev.c_str()) != 0 && errno != ENOENT) return false;
    // link fails on an existing name, hence the unlink before it. Where hard links do not work,
    // the rename keeps the old backup, which then has only its ".prev" name until the new one
    // arrives.
    if (::link(to.c_str(), prev.c_str()) != 0 && ::rename(to.c_str(), prev.c_str()) != 0) return false;
  }
  // the rename itself must survive a power loss before the NAND is formatted
  return !RenameDurably(from, to);
}

std::optional<NandBackupCheck> MeasureBackup(const std::string& path) {
  UniqueFd fd = OpenRegularForRead(path);
  if (!fd) return std::nullopt;
  std::vector<uint8_t> buffer(1 << 20);
  NandBackupCheck check;
  uint64_t state = kCrc64WeInit;
  for (;;) {
    size_t got = 0;
    if (!ReadAll(fd.get(), buffer.data(), buffer.size(), &got)) return std::nullopt;
    state = Crc64WeUpdate(state, buffer.data(), got);
    check.size += got;
    // A short read marks the end: 2.5 MiB takes reads of 1, 1 and 0.5 MiB, and exactly 1 MiB takes
    // a second read of 0 bytes.
    if (got < buffer.size()) break;
  }
  check.crc64 = Crc64WeFinal(state);
  return check;
}

}  // namespace zelfw
