// CopyFileToPC: a unit file to a PC file, without progress.
#include <algorithm>
#include <cerrno>
#include <memory>

#include "device/pc_file.h"
#include "device/remote_files.h"
#include "device/unit_file.h"
#include "platform/base/error.h"
#include "platform/output/output.h"
#include "platform/output/pc_file_error.h"

namespace zelfw {
namespace {

// The engine's text with the code, then a line that names the PC file and
// the system's message (a full disk reads as one). A write that stored
// nothing without an error is a full disk.
[[noreturn]] void PcWriteFailed(const std::string& pc_target, uint32_t code, int err) {
  throw Error(FormatText("Fail when write to file: 0x%x", code) + "\n" +
                  PcFileNotWrittenText(pc_target, PcWriteErrorMessage(err)),
              FailureKind::kPcFile);
}

void WriteAll(PcFile& target, const std::string& pc_target, const uint8_t* data, uint32_t size) {
  for (uint32_t offset = 0; offset < size;) {
    uint32_t done = 0;
    uint32_t error = 0;
    errno = 0;
    if (!target.Write(data + offset, size - offset, &done, &error) || done == 0)
      PcWriteFailed(pc_target, error != 0 ? error : Win32ErrorFromErrno(ENOSPC), errno);
    offset += std::min(done, size - offset);
  }
}

}  // namespace

void CopyFileToPC(zelCFWRAPI& rapi, const std::string& unit_source, const std::string& pc_target) {
  RemoteApi& api = rapi.Api();
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kCopyBufferSize);
  uint32_t pc_error = 0;
  PcFile target = PcFile::CreateForWrite(pc_target, &pc_error);
  if (!target) throw Error("Couldn't copy file to PC", FailureKind::kPcFile);

  // Opened for reading only: a missing file must not be created on the unit
  // (it would leave an empty model or INI file behind); it copies as empty.
  UnitHandle source(api,
                    api.CreateFileW(unit_source, kGenericRead, kFileShareRead, kOpenExisting, 0));
  if (!source.valid()) {
    if (api.GetLastError() == kErrorFileNotFound) {
      if (!target.Close(&pc_error)) PcWriteFailed(pc_target, pc_error, errno);
      return;
    }
    target = PcFile();
    DeletePcFile(pc_target);
    throw Error("Couldn't copy file to PC", FailureKind::kPcFile);
  }

  for (;;) {
    uint32_t got = 0;
    // a failed read is a failed copy, not the end of the file
    if (!api.ReadFile(source.get(), buffer.get(), kCopyBufferSize, &got))
      throw Error("Couldn't copy file to PC", FailureKind::kPcFile);
    if (got == 0) break;
    WriteAll(target, pc_target, buffer.get(), std::min(got, kCopyBufferSize));
  }
  source.Close();
  if (!target.Close(&pc_error)) PcWriteFailed(pc_target, pc_error, errno);
}

}  // namespace zelfw
