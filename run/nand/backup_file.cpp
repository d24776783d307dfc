#include "run/nand/backup_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "platform/io/file_io.h"

namespace zelfw {

bool BackupFile::Create(const std::string& path) {
  fd_.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  return is_open();
}

bool BackupFile::OpenExisting(const std::string& path) {
  fd_.Reset(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  return is_open();
}

bool BackupFile::WriteAll(const uint8_t* data, size_t size) { return zelfw::WriteAll(fd_.get(), data, size); }

size_t BackupFile::ReadFull(uint8_t* data, size_t size) {
  size_t got = 0;
  return ReadAll(fd_.get(), data, size, &got) ? got : SIZE_MAX;
}

bool BackupFile::SyncAndClose() {
  bool ok = ::fsync(fd_.get()) == 0;
  return fd_.Close() && ok;
}

void BackupFile::Close() { fd_.Reset(); }

bool ReplaceFile(const std::string& from, const std::string& to) {
  // the rename itself must survive a power loss before the NAND is formatted
  return !RenameDurably(from, to);
}

}  // namespace zelfw
