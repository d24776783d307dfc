#pragma once
// Opening outside files that are read as data (a package's XML, its payloads,
// route files): only a regular file is read. A FIFO, device or socket behind
// the name is refused at once instead of blocking the run or feeding it
// endless bytes, and a file larger than its reader's bound is never read whole.
#include <cstddef>
#include <string>

#include "platform/io/unique_fd.h"

namespace zelfw {

enum class Links { kFollow, kRefuse };

// Opens path for reading without waiting on a FIFO; the result is closed,
// with errno set, when the name cannot be opened or is no regular file (then
// errno is EINVAL, or EISDIR for a folder). A package's files may be links
// (kFollow); a file the program keeps for itself is never reached through
// one (kRefuse: ELOOP). O_NONBLOCK stays set: it changes nothing for a
// regular file.
UniqueFd OpenRegularFileForRead(const std::string& path, Links links = Links::kFollow);

// Whether path names a regular file (after links). False for a missing one.
bool IsRegularFile(const std::string& path);

enum class ReadFileResult { kRead, kNotRegular, kTooLarge, kFailed };

// Reads the whole regular file into bytes, at most max_bytes of it; bytes
// is cleared first. kFailed leaves the cause in errno.
ReadFileResult ReadRegularFile(const std::string& path, size_t max_bytes, std::string& bytes);

}  // namespace zelfw
