#pragma once
// The PC file that holds the raw NAND contents between the read phase and
// the write-back: a plain file descriptor with whole-buffer reads and writes.
#include <cstddef>
#include <cstdint>
#include <string>

#include <optional>

#include "device/journal/unit_journal.h"
#include "platform/io/unique_fd.h"

namespace zelfw {

class BackupFile {
 public:
  // Creates the file anew, 0600 and without following a link: whatever had
  // the name (a leftover of a read cut short) is removed first, never
  // written through. False with errno set on failure.
  bool Create(const std::string& path);
  // Opens an existing backup for reading: a regular file, not a link, a
  // pipe or a device. False on failure.
  bool OpenExisting(const std::string& path);

  // Writes every byte, continuing after short writes. False on failure.
  bool WriteAll(const uint8_t* data, size_t size);
  // Reads until size bytes arrived or the file ends; the count read, or
  // SIZE_MAX on a read error.
  size_t ReadFull(uint8_t* data, size_t size);
  // Flushes to disk and closes. False when either fails.
  bool SyncAndClose();
  void Close();
  bool is_open() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;
};

// Makes a completed file the backup: renames from over to, durably. The
// backup it replaces stays as "<to>.prev" (replacing an older one), so that
// a run that read a damaged NAND never destroys the last good copy. Only a
// regular file at `to` is kept so; anything else there (a link planted since
// the place was checked) fails the replacement with EEXIST.
bool ReplaceFile(const std::string& from, const std::string& to);

// The size and CRC-64/WE of a whole regular file; nothing when it cannot be
// read or is a link, a pipe or a device.
std::optional<NandBackupCheck> MeasureBackup(const std::string& path);

// The previous backup kept beside `backup`.
std::string PreviousBackupPath(const std::string& backup);

}  // namespace zelfw
