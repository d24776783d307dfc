// Deleting and moving files on the unit.
#include "device/journal/unit_changes.h"
#include "device/pc_file.h"
#include "device/pc_kept_copy.h"
#include "device/remote_files.h"
#include "platform/base/undo_guard.h"
#include "device/unit_file.h"
#include "device/unit_path.h"
#include "platform/base/error.h"
#include "platform/output/output.h"
#include "platform/text/text.h"

namespace zelfw {

namespace {

Error MoveFailure(uint32_t error, const std::string& source, const std::string& target) {
  return Error(FormatText("Couldn't move file from object store: %d \n%ls\n%ls\n", error, source,
                          target),
               FailureKind::kUnitWrite);
}

// The volume a unit path lives on, as its free space is asked for.
std::string VolumeOf(const std::string& path) {
  const std::string hdd = "\\HDD";
  if (path.size() > hdd.size() && EqualsIgnoreAsciiCase(path.substr(0, hdd.size()), hdd) &&
      path[hdd.size()] == '\\')
    return hdd;
  return "\\";
}

}  // namespace

void ClearReadOnly(zelCFWRAPI& rapi, const std::string& path) {
  RemoteApi& api = rapi.Api();
  uint32_t attributes = api.GetFileAttributesW(path);
  if (attributes == kInvalidFileAttributes) return;
  if (!api.SetFileAttributesW(path, attributes & ~kFileAttributeReadOnly))
    throw Error(FormatText("Couldn't clear ReadOnly attribute (%ls) %d", path, api.GetLastError()), FailureKind::kUnitWrite);
}

void DeleteUnitFile(zelCFWRAPI& rapi, const std::string& path) {
  RemoteApi& api = rapi.Api();
  if (!ProbeUnitFile(api, path)) {
    // absent is done; a file that could not be reached is not deleted
    const uint32_t error = api.GetLastError();
    if (IsMissingFileError(error)) return;
    if (error == kErrorNotConnected) throw Error("Unit not connected\n", FailureKind::kNoLink);
    throw Error("Couldn't delete file", FailureKind::kUnitWrite);
  }
  ClearReadOnly(rapi, path);
  SetDetailBoxText(path);
  if (!api.DeleteFileW(path)) throw Error("Couldn't delete file", FailureKind::kUnitWrite);
  NoteGone(path);
  SetDetailBoxText("");
}

bool CleanUpUnitFile(zelCFWRAPI& rapi, const std::string& path) {
  // one more try: a call the unit refused once mostly goes through the next
  // time, and a leftover stays in the user's folder until the next run
  for (int attempt = 1;; ++attempt) {
    try {
      DeleteUnitFile(rapi, path);
      return true;
    } catch (const std::exception& e) {
      SetDetailBoxText("");
      if (attempt < 2) continue;
      LogLiteral("Couldn't clean up %ls, left for recovery: %ls\n", path, e.what());
      return false;
    }
  }
}

AsideFile SetTargetAside(zelCFWRAPI& rapi, const std::string& source, uint64_t source_size,
                         const std::string& target) {
  RemoteApi& api = rapi.Api();
  AsideFile old{target, "", kInvalidFileAttributes};
  uint64_t old_size = 0;
  if (!ProbeUnitFile(api, target, &old_size)) {
    // a target that could not be reached is not taken for an absent one
    const uint32_t error = api.GetLastError();
    if (!IsMissingFileError(error)) throw MoveFailure(error, source, target);
    NoteInstall(source, source_size, target, "", std::nullopt);
    return old;
  }
  // A rename within the folder keeps the bytes where they are; only a name
  // that would pass the path limit there goes to the root, whose names are
  // the shortest there are.
  std::string aside = MakeUnitTempNameIn(rapi, UnitDirectoryPart(target));
  if (UnitPathLength(aside) >= kMaxUnitPath) aside = MakeUnitTempName(rapi);
  NoteInstall(source, source_size, target, aside, old_size);
  old.attributes = api.GetFileAttributesW(target);
  ClearReadOnly(rapi, target);
  if (api.MoveFileW(target, aside) != 1) throw MoveFailure(api.GetLastError(), source, target);
  old.aside = aside;
  return old;
}

void RestoreAside(zelCFWRAPI& rapi, const AsideFile& old) {
  if (old.aside.empty()) return;
  RemoteApi& api = rapi.Api();
  if (api.MoveFileW(old.aside, old.target) != 1)
    throw MoveFailure(api.GetLastError(), old.aside, old.target);
  NoteGone(old.aside);
  if (old.attributes != kInvalidFileAttributes) api.SetFileAttributesW(old.target, old.attributes);
}

void MoveOntoFreeTarget(zelCFWRAPI& rapi, const std::string& source, const std::string& target) {
  RemoteApi& api = rapi.Api();
  int moved = api.MoveFileW(source, target);
  uint32_t error = moved == 1 ? 0 : api.GetLastError();
  if (moved != 1 && error == kErrorPathNotFound) {
    CreateParentDirectory(rapi, target);
    moved = api.MoveFileW(source, target);
    error = moved == 1 ? 0 : api.GetLastError();
  }
  if (moved != 1) throw MoveFailure(error, source, target);
  NoteGone(source);
}

AsideFile MoveKeepingOld(zelCFWRAPI& rapi, const std::string& source, const std::string& target) {
  RemoteApi& api = rapi.Api();
  uint64_t source_size = 0;
  if (!ProbeUnitFile(api, source, &source_size))
    throw Error(FormatText("Couldn't move file from object store2:%d \n%ls\n%ls\n",
                           api.GetLastError(), source, target), FailureKind::kUnitWrite);
  ClearReadOnly(rapi, source);

  // the old target is not deleted until the new file is in place: a failed
  // move must not lose it
  const AsideFile old = SetTargetAside(rapi, source, source_size, target);
  UndoGuard restore([&] {
    try {
      RestoreAside(rapi, old);
    } catch (const std::exception& e) {
      LogLiteral("Couldn't put back %ls: %ls\n", target, e.what());
    }
  });
  MoveOntoFreeTarget(rapi, source, target);
  restore.Commit();
  return old;
}

std::string MoveUnitFile(zelCFWRAPI& rapi, const std::string& source, const std::string& target) {
  const AsideFile old = MoveKeepingOld(rapi, source, target);
  if (old.aside.empty() || CleanUpUnitFile(rapi, old.aside)) return "";
  return old.aside;
}

std::string ReplaceUnitFile(zelCFWRAPI& rapi, const std::string& pc_source,
                            const std::string& unit_target, std::string& temp_path) {
  RemoteApi& api = rapi.Api();
  uint64_t new_size = 0;
  {
    uint32_t pc_error = 0;
    PcFile source = PcFile::OpenForRead(pc_source, &pc_error);
    if (!source) throw Error(FormatText("Couldn't copy file from PC (%x)\n", pc_error), FailureKind::kPcFile);
    new_size = source.Size();
  }
  uint64_t free_to_caller = 0, total = 0, free = 0;
  const uint32_t attributes = api.GetFileAttributesW(unit_target);
  // a folder in the way fails the copy as it always did
  const bool folder =
      attributes != kInvalidFileAttributes && (attributes & kFileAttributeDirectory) != 0;
  const bool beside_fits =
      !folder && api.GetDiskFreeSpaceExW(VolumeOf(unit_target), &free_to_caller, &total, &free) == 1 &&
      new_size <= free_to_caller;
  uint64_t old_size = 0;
  const bool target_exists = ProbeUnitFile(api, unit_target, &old_size);
  if (beside_fits || (!target_exists && !folder)) {
    std::string temp = MakeUnitTempNameIn(rapi, UnitDirectoryPart(unit_target));
    if (UnitPathLength(temp) < kMaxUnitPath) temp_path = temp;
  }
  // without room or a name beside it, the file is written in place, its old
  // version first kept on the PC: a write cut short puts it back, now or in
  // the next run
  if (temp_path.empty()) {
    if (!target_exists || folder) {
      CopyFileToUnit(rapi, pc_source, unit_target);
      return "";
    }
    PcKeptCopy old = PcKeptCopy::Keep(rapi, unit_target, old_size, new_size);
    try {
      CopyFileToUnit(rapi, pc_source, unit_target);
    } catch (const std::exception&) {
      try {
        old.Restore(rapi);
      } catch (const std::exception& restore) {
        LogLiteral("Couldn't put back %ls: %ls\n", unit_target, restore.what());
      }
      throw;
    }
    old.Done();
    return "";
  }
  NoteUpload(temp_path);
  CopyFileToUnit(rapi, pc_source, temp_path);
  std::string left = MoveUnitFile(rapi, temp_path, unit_target);
  temp_path.clear();
  return left;
}

void MoveToObjectStore(zelCFWRAPI& rapi, const std::string& source, std::string& new_name) {
  RemoteApi& api = rapi.Api();
  new_name = MakeUnitTempName(rapi);
  uint64_t size = 0;
  if (!ProbeUnitFile(api, source, &size)) throw Error("Couldn't move file to object store", FailureKind::kUnitWrite);
  ClearReadOnly(rapi, source);
  DeleteUnitFile(rapi, new_name);
  NoteRemovalAside(source, new_name, size);
  if (api.MoveFileW(source, new_name) != 1) throw Error("Couldn't move file to object store", FailureKind::kUnitWrite);
}

}  // namespace zelfw
