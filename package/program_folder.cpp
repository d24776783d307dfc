/*
 * Turns the paths named in a package into paths on this PC, resting on one process-wide folder
 * string. SetProgramFolder has to run before relative paths are composed, since the folder is read
 * at each call.
 */
#include "package/program_folder.h"

#include <algorithm>

namespace zelfw {
namespace {

std::string g_program_folder;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrivePart(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string JoinPcPath(std::string folder, std::string_view file, char separator) {
  // An empty folder gets no separator, so a bare file name stays relative instead of becoming
  // "/name".
  if (!folder.empty() && !IsSeparator(folder.back())) folder += separator;
  folder += file;
  return folder;
}

// Packages are written with Windows separators.
std::string ToPcSeparators(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

void SetProgramFolder(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  g_program_folder = std::move(folder);
}

const std::string& ProgramFolder() { return g_program_folder; }

std::string PathBelowProgramFolder(std::string_view relative) {
  return g_program_folder + ToPcSeparators(relative);
}

std::string ComposePcSourcePath(std::string_view source_path, std::string_view file) {
  // "C:\Pkg" with "a\b.bin" gives "C:\Pkg\a\b.bin", backslashes kept; with the folder "/opt/fw/",
  // "Files\Maps" and "a.bin" give "/opt/fw/Files/Maps/a.bin".
  if (HasDrivePart(source_path)) return JoinPcPath(std::string(source_path), file, '\\');
  if (!source_path.empty() && source_path.front() == '/')
    return JoinPcPath(std::string(source_path), file, '/');
  return JoinPcPath(PathBelowProgramFolder(source_path), ToPcSeparators(file), '/');
}

}  // namespace zelfw
