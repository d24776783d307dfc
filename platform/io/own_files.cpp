#include "platform/io/own_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/io/regular_file.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

OwnCheck Refused(OwnFault fault, const fs::path& path, int error = 0) {
  return {fault, error, path};
}

// A failed open without following links: a link (ELOOP; ENOTDIR for a
// folder asked for) or a pipe without a reader (ENXIO) is not ours; anything
// else, a file where a folder should be among them, is the system's answer.
OwnCheck OpenFailed(const fs::path& path, int error) {
  struct stat st {};
  const bool link = error == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (link || error == ELOOP || error == ENXIO || error == EWOULDBLOCK) return Refused(OwnFault::kNotOwn, path);
  return Refused(OwnFault::kSystem, path, error);
}

UniqueFd OpenFolder(const fs::path& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

OwnCheck MakeOwnFolder(const fs::path& folder) {
  const fs::path target = fs::absolute(folder).lexically_normal();
  // "a/b/" names the folder "a/b"
  const fs::path path = target.has_filename() ? target : target.parent_path();
  std::vector<fs::path> missing;
  for (fs::path p = path;; p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return Refused(OwnFault::kSystem, p, errno);
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
    if (::mkdir(p->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made by someone else meanwhile: checked below like any other
      return Refused(OwnFault::kSystem, *p, errno);
    }
    // the umask may have taken bits away, never added them; 0700 either way
    UniqueFd made = OpenFolder(*p);
    if (!made) return OpenFailed(*p, errno);
    if (::fchmod(made.get(), 0700) != 0) return Refused(OwnFault::kSystem, *p, errno);
  }
  UniqueFd fd = OpenFolder(path);
  if (!fd) return OpenFailed(path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Refused(OwnFault::kSystem, path, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return Refused(OwnFault::kNotOwn, path);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Refused(OwnFault::kOpenToOthers, path);
  return {};
}

UniqueFd OpenOwnFile(const fs::path& file, int flags, OwnCheck* check) {
  OwnCheck ignored;
  OwnCheck& result = check ? *check : ignored;
  result = {};
  // O_TRUNC waits until the file is known to be ours; O_NONBLOCK keeps a
  // pipe planted under the name from holding the open
  const int open_flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  UniqueFd fd(::open(file.c_str(), open_flags, 0600));
  if (!fd) {
    result = OpenFailed(file, errno);
    return {};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    result = Refused(OwnFault::kSystem, file, errno);
    return {};
  }
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (writing && st.st_nlink > 1)) {
    result = Refused(OwnFault::kNotOwn, file);
    return {};
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0 ||
      ((flags & O_CREAT) && (st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) ||
      ((flags & O_TRUNC) && ::ftruncate(fd.get(), 0) != 0)) {
    result = Refused(OwnFault::kSystem, file, errno);
    return {};
  }
  return fd;
}

UniqueFd OpenRegularForRead(const fs::path& file) {
  UniqueFd fd = OpenRegularFileForRead(file.string(), Links::kRefuse);
  if (!fd && errno == EISDIR) errno = EINVAL;
  return fd;
}

}  // namespace zelfw
