// Deleting and moving files on the unit.
#include "device/remote_files.h"
#include "platform/base/undo_guard.h"
#include "device/unit_file.h"
#include "device/unit_path.h"
#include "platform/base/error.h"
#include "platform/output/output.h"

namespace zelfw {

namespace {

Error MoveFailure(uint32_t error, const std::string& source, const std::string& target) {
  return Error(FormatText("Couldn't move file from object store: %d \n%ls\n%ls\n", error, source,
                          target));
}

}  // namespace

void ClearReadOnly(zelCFWRAPI& rapi, const std::string& path) {
  RemoteApi& api = rapi.Api();
  uint32_t attributes = api.GetFileAttributesW(path);
  if (attributes == kInvalidFileAttributes) return;
  if (!api.SetFileAttributesW(path, attributes & ~kFileAttributeReadOnly))
    throw Error(FormatText("Couldn't clear ReadOnly attribute (%ls) %d", path, api.GetLastError()));
}

void DeleteUnitFile(zelCFWRAPI& rapi, const std::string& path) {
  RemoteApi& api = rapi.Api();
  if (!ProbeUnitFile(api, path)) {
    // absent is done; a file that could not be reached is not deleted
    if (IsMissingFileError(api.GetLastError())) return;
    throw Error("Couldn't delete file");
  }
  ClearReadOnly(rapi, path);
  SetDetailBoxText(path);
  if (!api.DeleteFileW(path)) throw Error("Couldn't delete file");
  SetDetailBoxText("");
}

void MoveUnitFile(zelCFWRAPI& rapi, const std::string& source, const std::string& target) {
  RemoteApi& api = rapi.Api();
  if (!ProbeUnitFile(api, source))
    throw Error(FormatText("Couldn't move file from object store2:%d \n%ls\n%ls\n",
                           api.GetLastError(), source, target));
  ClearReadOnly(rapi, source);

  // The old target is renamed within its own folder, not deleted, until the
  // new file is in place: a failed move must not lose it.
  std::string aside;
  uint32_t target_attributes = kInvalidFileAttributes;
  if (ProbeUnitFile(api, target)) {
    aside = MakeUnitTempNameIn(rapi, UnitDirectoryPart(target));
    CheckUnitPathLength(aside);
    target_attributes = api.GetFileAttributesW(target);
    ClearReadOnly(rapi, target);
    if (api.MoveFileW(target, aside) != 1) throw MoveFailure(api.GetLastError(), source, target);
  }
  UndoGuard restore([&] {
    if (aside.empty()) return;
    if (api.MoveFileW(aside, target) == 1 && target_attributes != kInvalidFileAttributes)
      api.SetFileAttributesW(target, target_attributes);
  });

  int moved = api.MoveFileW(source, target);
  uint32_t error = moved == 1 ? 0 : api.GetLastError();
  if (moved != 1 && error == kErrorPathNotFound) {
    CreateParentDirectory(rapi, target);
    moved = api.MoveFileW(source, target);
    error = moved == 1 ? 0 : api.GetLastError();
  }
  if (moved != 1) throw MoveFailure(error, source, target);
  restore.Commit();

  if (!aside.empty()) DeleteUnitFile(rapi, aside);
}

void MoveToObjectStore(zelCFWRAPI& rapi, const std::string& source, std::string& new_name) {
  RemoteApi& api = rapi.Api();
  new_name = MakeUnitTempName(rapi);
  if (!ProbeUnitFile(api, source)) throw Error("Couldn't move file to object store");
  ClearReadOnly(rapi, source);
  DeleteUnitFile(rapi, new_name);
  if (api.MoveFileW(source, new_name) != 1) throw Error("Couldn't move file to object store");
}

}  // namespace zelfw
