#pragma once
// Whole-buffer reads and writes through a file descriptor, and the
// replacement of a file by a new one in a single rename, so that readers see
// either the old bytes or the new, never a mix.
//
// Every transfer is retried after EINTR and continued after a short count;
// a false result leaves the cause in errno.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace zelfw {

bool WriteAll(int fd, const void* data, size_t size);
inline bool WriteAll(int fd, std::string_view bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

// Reads until `size` bytes arrived or the file ended; *done tells how many.
bool ReadAll(int fd, void* buffer, size_t size, size_t* done);
// Appends everything from the file position to the end to `bytes`.
bool ReadToEnd(int fd, std::string& bytes);

// The same at an offset of the file; the file position stays where it is.
bool ReadAllAt(int fd, void* buffer, size_t size, uint64_t offset, size_t* done);
bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset);

// Makes the entries of `folder` (a rename, a new name) survive a power loss.
std::error_code SyncFolder(const std::filesystem::path& folder);
// Renames `from` over `to` and syncs the folder of `to`.
std::error_code RenameDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// How much of a replacement is on the disk when AtomicReplace returns.
enum class Durability {
  kNone,           // the system writes back when it likes
  kFile,           // the new bytes are synced before the rename: never an empty file after a crash
  kFileAndFolder,  // and the rename itself is synced
};

struct ReplaceOptions {
  // Rights of the new file, less the umask.
  mode_t mode = 0644;
  // When the file exists, the new one takes over its rights and, where
  // allowed, its owner (root editing a user's file leaves it the user's).
  bool keep_mode_and_owner = false;
  // Added to the target's name for the temporary file. Each 'X' becomes a
  // random hexadecimal digit and the temporary is created exclusively;
  // without an 'X' the name is fixed and a leftover of an earlier attempt is
  // overwritten.
  std::string_view temp_suffix = ".tmp";
  Durability durability = Durability::kFile;
};

// Fills the new file through `fd`; false with errno set on a failure.
using FileWriter = std::function<bool(int fd)>;

// Writes the new contents beside `target` and renames them over it. On any
// failure (or an exception of `write`) the temporary is removed and the
// target is untouched. `target` is taken as it is: a caller that must not
// replace a symbolic link resolves it first.
std::error_code AtomicReplace(const std::filesystem::path& target, const FileWriter& write,
                              const ReplaceOptions& options = {});
std::error_code AtomicReplace(const std::filesystem::path& target, std::string_view bytes,
                              const ReplaceOptions& options = {});

}  // namespace zelfw
