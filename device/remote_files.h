#pragma once
// File operations on the unit as the update items use them: missing
// directories created, read-only flags cleared before a file is replaced or
// removed, block-wise copies with progress, moves that never lose their
// target. Every failure throws zelfw::Error with the engine's fixed text.
#include <cstdint>
#include <filesystem>
#include <string>

#include "device/fw_rapi.h"

namespace zelfw {

// Bytes moved per read of a copy; the only file data a copy holds in memory.
inline constexpr uint32_t kCopyBufferSize = 0x18000;  // 96 KiB

// Creates the directory holding path and its missing ancestors. Meant for
// use after an operation failed with error 3: an existing parent is a
// failure too. "Couldn't create directory" for a path in the root,
// "Couldn't create directory %ls (%x)" otherwise.
void CreateParentDirectory(zelCFWRAPI& rapi, const std::string& path);

// A fresh name "\FWxxxx.tmp" in the unit's root, of a file that does not
// exist on the unit; successive calls never repeat a name.
// "GetTempFileName failed %x" when every name is taken.
std::string MakeUnitTempName(zelCFWRAPI& rapi);
// The same in another folder of the unit (where a file is set aside).
std::string MakeUnitTempNameIn(zelCFWRAPI& rapi, const std::string& folder);

// A new empty file in the run's PC work folder (see SetPcWorkFolder), or in
// the PC's temporary folder when the run has none (mode 0600); its full path.
// "GetTempName failed".
std::string MakePCTempName();
// The folder of this run's PC working copies (the INI files it edits); ""
// for the PC's temporary folder. Set by the run that holds the unit's lock.
void SetPcWorkFolder(const std::filesystem::path& folder);
std::filesystem::path PcWorkFolder();

// Clears the read-only flag of a unit file if the file exists.
// "Couldn't clear ReadOnly attribute (%ls) %d".
void ClearReadOnly(zelCFWRAPI& rapi, const std::string& path);

// Removes a unit file if it exists; shows its path in the detail box while
// it does. "Couldn't delete file"; "Unit not connected\n" when the link is
// down, so that a lost link is told as such.
void DeleteUnitFile(zelCFWRAPI& rapi, const std::string& path);

// Deletes a unit file that is no longer needed once the work it belonged to
// is in place (an old version set aside, an upload). Never throws: a failure
// is logged and answers false, and the file is left for a later recovery.
bool CleanUpUnitFile(zelCFWRAPI& rapi, const std::string& path);

// Creates or replaces a unit file with the bytes of a PC file, reporting
// progress and the rate after every write, and checks that the target
// exists afterwards. "Couldn't copy file from PC (%x)\n" (open or read on the
// PC failed), "Couldn't copy file to unit (%x)\n", "Fail when write to file:
// 0x%x", "File not copied", or a failure of the directory creation.
void CopyFileToUnit(zelCFWRAPI& rapi, const std::string& pc_source, const std::string& unit_target);

// Creates or replaces a PC file with the bytes of a unit file. A unit file
// that does not exist gives an empty PC file and nothing is created on the
// unit. "Couldn't copy file to PC", "Fail when write to file: 0x%x".
void CopyFileToPC(zelCFWRAPI& rapi, const std::string& unit_source, const std::string& pc_target);

// The old version of a unit file, kept under another name while its
// replacement goes in.
struct AsideFile {
  std::string target;  // where the file belongs
  std::string aside;   // where it waits; "" when there was no old version
  uint32_t attributes = kInvalidFileAttributes;  // put back with it
};

// Renames an existing target to a fresh name in its own folder, or in the
// unit's root where a name in its folder would pass the path limit; clears
// its read-only flag first. Nothing is set aside when the target is absent.
// source, of source_size bytes, is the file about to take the target's place:
// the journal notes both before the target moves; it also names the move in
// the failure text, "Couldn't move file from object store: %d \n%ls\n%ls\n".
AsideFile SetTargetAside(zelCFWRAPI& rapi, const std::string& source, uint64_t source_size,
                         const std::string& target);
// Moves the kept old version back onto its target with its attributes.
// "Couldn't move file from object store: %d \n%ls\n%ls\n".
void RestoreAside(zelCFWRAPI& rapi, const AsideFile& old);
// Moves a unit file onto a target that does not exist, creating the target's
// folder when it is missing. "Couldn't move file from object store: %d
// \n%ls\n%ls\n".
void MoveOntoFreeTarget(zelCFWRAPI& rapi, const std::string& source, const std::string& target);

// Moves a unit file onto target and keeps an existing target set aside, to
// be deleted or put back by the caller; when the move fails it is put back at
// once. Failures as MoveUnitFile.
AsideFile MoveKeepingOld(zelCFWRAPI& rapi, const std::string& source, const std::string& target);

// Moves a unit file onto target. An existing target is set aside, and
// deleted only once the move succeeded; when the move fails it is put back.
// A set-aside file that cannot be deleted afterwards does not fail the move:
// its name is answered ("" when none is left). "Couldn't move file from
// object store2:%d \n%ls\n%ls\n" (source missing), "Couldn't move file from
// object store: %d \n%ls\n%ls\n".
std::string MoveUnitFile(zelCFWRAPI& rapi, const std::string& source, const std::string& target);

// Writes a PC file over a unit file without leaving the unit file cut short:
// where the target's volume has room for the new file beside the old one (or
// there is no old one), it is written under a temporary name in the target's
// folder (temp_path receives that name before anything can fail) and moved
// over; otherwise the old version is first kept on the PC (PcKeptCopy) and
// the new one written in place, and a failed write puts the old one back.
// When the PC cannot keep it, text 10636 and the target untouched. Failures
// as CopyFileToUnit and MoveUnitFile; a set-aside file left behind is
// answered as by MoveUnitFile.
std::string ReplaceUnitFile(zelCFWRAPI& rapi, const std::string& pc_source,
                            const std::string& unit_target, std::string& temp_path);

// Moves a unit file to a fresh temporary name in the unit's root. new_name
// receives that name before anything can fail. "Couldn't move file to object
// store".
void MoveToObjectStore(zelCFWRAPI& rapi, const std::string& source, std::string& new_name);

}  // namespace zelfw
