#pragma once
// Files and folders of the program's own, such as everything in its state
// folder: never reached through a symbolic link, owned by the effective
// user, a folder writable by nobody else, and made 0600 (files) or 0700
// (folders) whatever the umask. Another local user who could plant a link or
// a file there could otherwise make a later run, perhaps as root, write
// where that user chose.
//
// The checks are made on the opened descriptor, so that nothing can be
// swapped in between the check and the use.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

#include "platform/io/unique_fd.h"

namespace zelfw {

enum class OwnFault {
  kNone,
  kNotOwn,        // a symbolic link, not a regular file (or folder), another user's, or hard-linked
  kOpenToOthers,  // a folder that users other than its owner may write to
  kSystem,        // the system refused; errno in OwnCheck::error
};

// What was refused and why; true when nothing was.
struct OwnCheck {
  OwnFault fault = OwnFault::kNone;
  int error = 0;
  std::filesystem::path path;
  explicit operator bool() const { return fault == OwnFault::kNone; }
};

// Makes `folder` with every missing parent (each new one 0700, whatever the
// umask) and checks that `folder` itself is the user's own: a folder, not a
// link, owned by the effective user and not writable by group or others.
// Parents that exist already are taken as they are.
OwnCheck MakeOwnFolder(const std::filesystem::path& folder);

// Opens a file of the program's own. `flags` are the access mode with
// O_CREAT, O_EXCL, O_TRUNC or O_APPEND; the file is opened without
// following a link and without blocking on a pipe, and must be a regular
// file owned by the effective user with no other name (a hard link to
// another file is not ours to write). O_TRUNC is applied only once that
// holds. A file opened with O_CREAT is left 0600. On a refusal the result
// is empty and *check says why.
UniqueFd OpenOwnFile(const std::filesystem::path& file, int flags, OwnCheck* check);

// Opens any regular file for reading, without following a link and without
// blocking on a pipe or a device: errno ELOOP for a link, EINVAL for
// anything that is not a regular file. Files the user reads as data (a NAND
// backup named on the command line, a key) go through here.
UniqueFd OpenRegularForRead(const std::filesystem::path& file);

}  // namespace zelfw
