/*
 * Builds, measures and splits unit paths as text alone; nothing here asks the unit.
 */
#include "device/unit_path.h"

#include "platform/base/error.h"
#include "platform/output/output.h"
#include "platform/text/text.h"

namespace zelfw {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string JoinUnitPath(std::string_view folder, std::string_view file) {
  std::string out(folder);
  if (!out.empty() && !IsSeparator(out.back())) out += '\\';
  out += file;
  return out;
}

size_t UnitPathLength(std::string_view path) { return Utf8ToUtf16(path).size(); }

void CheckUnitPathLength(std::string_view path) {
  // The + 1 counts the terminator: 259 units make 260 and pass, 260 make 261 and throw.
  if (UnitPathLength(path) + 1 > kMaxUnitPath)
    throw Error(FormatText("Unit path too long (%ls)", std::string(path)));
}

std::string UnitDirectoryPart(std::string_view path) {
  size_t last = path.find_last_of("\\/");
  if (last == std::string_view::npos) return {};
  // Keeping the separator lets JoinUnitPath append a name without adding another.
  return std::string(path.substr(0, last + 1));
}

}  // namespace zelfw
