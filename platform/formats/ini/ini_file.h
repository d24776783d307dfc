#pragma once
// Whole-file reads and crash-safe replacement for the INI editor.
#include <filesystem>
#include <string>

namespace zelfw::ini {

enum class ReadResult { kRead, kMissing, kFailed };

// Reads every byte of `path` into `bytes`; on kFailed `error` says why.
ReadResult ReadWholeFile(const std::filesystem::path& path, std::string& bytes, std::string& error);

// Writes `bytes` to a new file beside `path` and renames it over `path`, so
// readers see the old or the new file, never a part. An existing file keeps
// its permission bits; a symbolic link keeps pointing at the file it names.
bool ReplaceFile(const std::filesystem::path& path, const std::string& bytes, std::string& error);

}  // namespace zelfw::ini
