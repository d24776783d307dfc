#include "platform/io/own_file_writes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/base/undo_guard.h"
#include "platform/io/file_io.h"

namespace zelfw {
namespace {

OwnWrite Failed(int error) {
  OwnWrite w;
  w.error = error ? error : EIO;
  return w;
}

OwnWrite Refused(const OwnCheck& check) {
  OwnWrite w;
  w.refused = check;
  // the system's own refusal is a write error of the file
  if (check.fault == OwnFault::kSystem) {
    w.refused = {};
    w.error = check.error ? check.error : EIO;
  }
  return w;
}

}  // namespace

OwnWrite ReplaceOwnFile(const std::filesystem::path& file, std::string_view text) {
  if (OwnCheck folder = MakeOwnFolder(file.parent_path()); !folder) return Refused(folder);
  // one name per process: two programs never write into each other's temporary
  const std::filesystem::path temp = std::filesystem::path(file).concat(".new." + std::to_string(::getpid()));
  // a leftover of an earlier process with this id goes (unlinking never follows a link)
  ::unlink(temp.c_str());
  OwnCheck check;
  UniqueFd fd = OpenOwnFile(temp, O_WRONLY | O_CREAT | O_EXCL, &check);
  if (!fd) return Refused(check);
  UndoGuard remove_temp([&temp] { ::unlink(temp.c_str()); });
  // a write that stores nothing without an error is a full disk
  errno = 0;
  if (!WriteAll(fd.get(), text)) return Failed(errno ? errno : ENOSPC);
  if (::fsync(fd.get()) != 0 || !fd.Close()) return Failed(errno);
  if (std::rename(temp.c_str(), file.c_str()) != 0) return Failed(errno);
  remove_temp.Commit();
  return {};
}

OwnWrite AppendToOwnFile(const std::filesystem::path& file, std::string_view record,
                         std::optional<size_t> whole_bytes, bool sync) {
  OwnCheck check;
  UniqueFd fd = OpenOwnFile(file, O_WRONLY | O_APPEND, &check);
  if (!fd) return Refused(check);
  if (whole_bytes && ::ftruncate(fd.get(), static_cast<off_t>(*whole_bytes)) != 0) return Failed(errno);
  errno = 0;
  if (!WriteAll(fd.get(), record)) return Failed(errno ? errno : ENOSPC);
  if ((sync && ::fdatasync(fd.get()) != 0) || !fd.Close()) return Failed(errno);
  return {};
}

}  // namespace zelfw
