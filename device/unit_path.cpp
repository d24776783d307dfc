/*
 * Joins, normalizes, measures and splits unit paths held as UTF-8 text. Both slash and backslash
 * count as separators, but only backslashes are added. Joining neither resolves dots nor checks
 * the length, so a caller that needs either calls those functions too.
 */
#include "device/unit_path.h"

#include <vector>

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

std::string NormalizeUnitPath(std::string_view path) {
  if (path.empty() || !IsSeparator(path.front())) return std::string(path);
  std::vector<std::string_view> parts;
  bool dotted = false;
  for (size_t start = 1; start <= path.size();) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    dotted = dotted || part == "." || part == "..";
    parts.push_back(part);
    start = end + 1;
  }
  // Without dots the text goes back untouched, doubled separators and slashes included; only a
  // dotted path is rebuilt, so "\HDD/a\..\b\" becomes "\HDD\b".
  if (!dotted) return std::string(path);
  std::vector<std::string_view> kept;
  for (std::string_view part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root a ".." has nothing to remove and is dropped.
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out = "\\";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\\';
    out += kept[i];
  }
  return out;
}

size_t UnitPathLength(std::string_view path) { return Utf8ToUtf16(path).size(); }

void CheckUnitPathLength(std::string_view path) {
  // The 1 is the terminator: 259 units pass, 260 throw.
  if (UnitPathLength(path) + 1 > kMaxUnitPath)
    throw Error(FormatText("Unit path too long (%ls)", std::string(path)), FailureKind::kPackageDamaged);
}

std::string UnitDirectoryPart(std::string_view path) {
  size_t last = path.find_last_of("\\/");
  if (last == std::string_view::npos) return {};
  return std::string(path.substr(0, last + 1));
}

}  // namespace zelfw
