#pragma once
// Paths on the unit: absolute, with backslashes, at most 260 UTF-16
// characters with the terminator.
#include <cstddef>
#include <string>
#include <string_view>

namespace zelfw {

inline constexpr size_t kMaxUnitPath = 260;  // UTF-16 units, terminator included

// Joins a folder and a file name with a backslash, unless the folder is
// empty or already ends with a backslash or slash.
std::string JoinUnitPath(std::string_view folder, std::string_view file);

// An absolute unit path with its "." and ".." parts resolved, never above
// "\" ("\HDD\APP\..\..\.." is "\"): what a package names is judged and used
// as the place it really is. A path without such parts, or a relative one,
// is returned as it is.
std::string NormalizeUnitPath(std::string_view path);

// Length of a path in UTF-16 units (the unit's measure).
size_t UnitPathLength(std::string_view path);

// Throws Error("Unit path too long (%ls)") when path does not fit the unit.
void CheckUnitPathLength(std::string_view path);

// The directory part of a path with its trailing separator ("\HDD\a\" for
// "\HDD\a\f.bin"); "" when the path has no separator.
std::string UnitDirectoryPart(std::string_view path);

}  // namespace zelfw
