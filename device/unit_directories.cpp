// CreateParentDirectory: builds a missing directory chain on the unit, the
// outermost missing directory first.
#include "device/remote_files.h"
#include "device/unit_path.h"
#include "platform/base/error.h"
#include "platform/output/output.h"

namespace zelfw {

void CreateParentDirectory(zelCFWRAPI& rapi, const std::string& path) {
  RemoteApi& api = rapi.Api();
  const std::string dir = UnitDirectoryPart(path);
  // the root always exists, and a path without a folder has no parent to make
  if (dir.size() <= 1) throw Error("Couldn't create directory", FailureKind::kUnitWrite);
  const std::string parent = dir.substr(0, dir.size() - 1);

  if (api.CreateDirectoryW(parent)) return;
  uint32_t error = api.GetLastError();
  if (error == kErrorPathNotFound) {
    CreateParentDirectory(rapi, parent);  // parent is shorter: the recursion ends
    if (api.CreateDirectoryW(parent)) return;
    error = api.GetLastError();
  }
  throw Error(FormatText("Couldn't create directory %ls (%x)", parent, error));
}

}  // namespace zelfw
