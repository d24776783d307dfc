#pragma once
// The folder of the running program: the package file, its payload and the
// device handler are taken from there. The worker sets it before loading
// the package.
#include <string>
#include <string_view>

namespace zelfw {

// Sets the folder; a trailing '/' is added when missing. "" (the default)
// leaves relative paths relative to the current directory.
void SetProgramFolder(std::string folder);
const std::string& ProgramFolder();

// A path given relative to the program's folder, in a package's Windows
// form ("Files\Maps"), as a path on this PC.
std::string PathBelowProgramFolder(std::string_view relative);

// The PC source path of a file item: a "source-path" with a drive part or an
// absolute one is joined with the file name unchanged; any other is taken
// below the program's folder.
std::string ComposePcSourcePath(std::string_view source_path, std::string_view file);

}  // namespace zelfw
