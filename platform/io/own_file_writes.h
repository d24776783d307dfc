#pragma once
// Durable writes of files of the program's own (own_files.h): a whole file
// replaced so that either the old or the new one survives a crash at any
// point, and a record appended and synced. Either way no link is followed and
// the file must be the user's; the folder's entry is synced with SyncFolder
// (file_io.h), the one way the program makes a name durable.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/io/own_files.h"

namespace zelfw {

// What a write came to: nothing refused and error 0 when it was written.
struct OwnWrite {
  OwnCheck refused;  // the folder or file was not the program's own
  int error = 0;     // errno of the write that failed
  explicit operator bool() const { return refused && error == 0; }
};

// Writes text to a temporary of this process ("<file>.new.<pid>", made
// anew, never through a link), syncs it and renames it over file. The
// folder is made the program's own first. The caller syncs the folder.
OwnWrite ReplaceOwnFile(const std::filesystem::path& file, std::string_view text);

// Appends record to file; a cut record a crash left is cut off first (at
// whole_bytes). With sync, fdatasync makes it durable before this returns.
OwnWrite AppendToOwnFile(const std::filesystem::path& file, std::string_view record,
                         std::optional<size_t> whole_bytes, bool sync);

}  // namespace zelfw
