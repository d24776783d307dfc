// CopyFileToUnit: a PC file onto the unit in 96 KiB blocks, with progress
// after every write.
#include <algorithm>
#include <memory>

#include "device/payload_check.h"
#include "device/pc_file.h"
#include "device/remote_files.h"
#include "device/unit_file.h"
#include "device/unit_progress.h"
#include "platform/base/clock.h"
#include "platform/base/error.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

UnitHandle CreateUnitTarget(zelCFWRAPI& rapi, const std::string& path) {
  RemoteApi& api = rapi.Api();
  UnitHandle target(api, api.CreateFileW(path, kGenericWrite, kFileShareRead, kCreateAlways, 0));
  if (target.valid()) return target;
  uint32_t error = api.GetLastError();
  if (error == kErrorPathNotFound) {
    CreateParentDirectory(rapi, path);
    UnitHandle retry(api, api.CreateFileW(path, kGenericWrite, kFileShareRead, kCreateAlways, 0));
    if (retry.valid()) return retry;
    error = api.GetLastError();
  }
  throw Error(FormatText("Couldn't copy file to unit (%x)\n", error));
}

// Progress of one copy: the phase percentage against the source size and
// the rate since the start, both 64-bit.
class CopyProgress {
 public:
  CopyProgress(zelCFWRAPI& rapi, uint64_t size)
      : rapi_(rapi), size_(size), start_(GetClock().TickMs()),
        rate_text_(LoadLanguageString(text_id::kCopyRate)) {}

  void Written(uint32_t bytes) {
    written_ += bytes;
    rate_count_ += bytes;
    // one added millisecond: the first block never divides by zero
    const uint64_t elapsed = static_cast<uint32_t>(GetClock().TickMs() - start_);
    const uint64_t rate = rate_count_ * 1000 / (elapsed + 1);
    // a source that grew while being copied stays at 100
    const uint64_t percent = size_ == 0 ? 100 : std::min<uint64_t>(written_ * 100 / size_, 100);
    ReportUnitProgress(rapi_, static_cast<uint32_t>(percent), bytes);
    LogLiteral(rate_text_, static_cast<uint32_t>(percent), rate / 1024);
  }

 private:
  zelCFWRAPI& rapi_;
  uint64_t size_;
  uint32_t start_;
  // text 10124 is logged after every block: looked up once per copy
  std::string rate_text_;
  uint64_t written_ = 0;
  uint64_t rate_count_ = 0;
};

void CopyBlocks(zelCFWRAPI& rapi, PcFile& source, uint64_t size, Handle target,
                PayloadCheck* check) {
  RemoteApi& api = rapi.Api();
  auto buffer = std::make_unique<uint8_t[]>(kCopyBufferSize);
  CopyProgress progress(rapi, size);
  for (;;) {
    uint32_t got = 0;
    uint32_t pc_error = 0;
    // a failed read is a failed copy, not the end of the file
    if (!source.Read(buffer.get(), kCopyBufferSize, &got, &pc_error))
      throw Error(FormatText("Couldn't copy file from PC (%x)\n", pc_error));
    if (got == 0) {
      if (check) check->Finish();
      return;
    }
    if (check) check->Update(buffer.get(), got);
    for (uint32_t offset = 0; offset < got;) {
      uint32_t done = 0;
      // a write that takes nothing would repeat for ever
      if (!api.WriteFile(target, buffer.get() + offset, got - offset, &done) || done == 0)
        throw Error(FormatText("Fail when write to file: 0x%x", api.GetLastError()));
      done = std::min(done, got - offset);
      offset += done;
      progress.Written(done);
    }
  }
}

}  // namespace

void CopyFileToUnit(zelCFWRAPI& rapi, const std::string& pc_source,
                    const std::string& unit_target) {
  RemoteApi& api = rapi.Api();
  SetDetailBoxText(pc_source);
  uint32_t pc_error = 0;
  PcFile source = PcFile::OpenForRead(pc_source, &pc_error);
  if (!source) throw Error(FormatText("Couldn't copy file from PC (%x)\n", pc_error));
  const uint64_t size = source.Size();
  ClearReadOnly(rapi, unit_target);

  PayloadChecker* checker = CurrentPayloadChecker();
  std::unique_ptr<PayloadCheck> check = checker ? checker->Begin(pc_source) : nullptr;
  UnitHandle target = CreateUnitTarget(rapi, unit_target);
  CopyBlocks(rapi, source, size, target.get(), check.get());
  // a close that fails may leave the last bytes unwritten
  if (!api.CloseHandle(target.Release()))
    throw Error(FormatText("Fail when write to file: 0x%x", api.GetLastError()));

  if (!ProbeUnitFile(api, unit_target)) throw Error("File not copied");
  source = PcFile();
  SetDetailBoxText("");
  ReportUnitProgress(rapi, 0, 0);
}

}  // namespace zelfw
