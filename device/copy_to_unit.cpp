// CopyFileToUnit: a PC file onto the unit in 96 KiB blocks, with progress
// after every write, read back and compared by CRC-64/WE before the copy is
// reported complete; a damaged copy is sent once more.
#include <algorithm>
#include <memory>
#include <optional>

#include "device/unit_traffic.h"
#include "device/overlapped_payload_check.h"
#include "device/payload_check.h"
#include "device/pc_file.h"
#include "device/remote_files.h"
#include "device/unit_copy_check.h"
#include "device/unit_file.h"
#include "device/unit_progress.h"
#include "platform/base/clock.h"
#include "platform/base/error.h"
#include "platform/formats/crc64/crc64.h"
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
// the rate since the start, both 64-bit. A second sending of a damaged copy
// moves the phase bar again but not the overall bar, which counted its
// bytes once already.
class CopyProgress {
 public:
  CopyProgress(zelCFWRAPI& rapi, uint64_t size, bool counts_overall)
      : rapi_(rapi), size_(size), counts_overall_(counts_overall), start_(GetClock().TickMs()),
        rate_text_(LoadLanguageString(text_id::kCopyRate)) {}

  void Written(uint32_t bytes) {
    written_ += bytes;
    rate_count_ += bytes;
    // one added millisecond: the first block never divides by zero
    const uint64_t elapsed = static_cast<uint32_t>(GetClock().TickMs() - start_);
    const uint64_t rate = rate_count_ * 1000 / (elapsed + 1);
    // a source that grew while being copied stays at 100
    const uint64_t percent = size_ == 0 ? 100 : std::min<uint64_t>(written_ * 100 / size_, 100);
    ReportUnitProgress(rapi_, static_cast<uint32_t>(percent), counts_overall_ ? bytes : 0);
    LogLiteral(rate_text_, static_cast<uint32_t>(percent), rate / 1024);
  }

 private:
  zelCFWRAPI& rapi_;
  uint64_t size_;
  bool counts_overall_;
  uint32_t start_;
  // text 10124 is logged after every block: looked up once per copy
  std::string rate_text_;
  uint64_t written_ = 0;
  uint64_t rate_count_ = 0;
};

// Sends the source's blocks and answers the digest of what was sent; the
// payload check, when there is one, is handed every block read and hashes
// it on its own thread while the copy sends it and reads the next.
CopyDigest CopyBlocks(zelCFWRAPI& rapi, PcFile& source, Handle target, uint8_t* buffer,
                      CopyProgress& progress, OverlappedPayloadCheck* payload_check, bool digest) {
  RemoteApi& api = rapi.Api();
  CopyDigest sent;
  uint64_t state = kCrc64WeInit;
  for (;;) {
    uint8_t* block = payload_check ? payload_check->NextBuffer() : buffer;
    uint32_t got = 0;
    uint32_t pc_error = 0;
    // a failed read is a failed copy, not the end of the file
    if (!source.Read(block, kCopyBufferSize, &got, &pc_error))
      throw Error(FormatText("Couldn't copy file from PC (%x)\n", pc_error), FailureKind::kPcFile);
    if (got == 0) break;
    if (payload_check) payload_check->Hand(got);
    if (digest) state = Crc64WeUpdate(state, block, got);
    sent.size += got;
    for (uint32_t offset = 0; offset < got;) {
      uint32_t done = 0;
      // a write that takes nothing would repeat for ever
      if (!api.WriteFile(target, block + offset, got - offset, &done) || done == 0)
        throw Error(FormatText("Fail when write to file: 0x%x", api.GetLastError()));
      done = std::min(done, got - offset);
      offset += done;
      CountUnitBytesWritten(done);
      progress.Written(done);
    }
  }
  sent.crc = Crc64WeFinal(state);
  return sent;
}

// One sending of the source to the target, closed and probed; the digest of
// the bytes sent.
CopyDigest SendCopy(zelCFWRAPI& rapi, const std::string& pc_source,
                    const std::string& unit_target, uint8_t* buffer, bool first, bool digest) {
  RemoteApi& api = rapi.Api();
  uint32_t pc_error = 0;
  PcFile source = PcFile::OpenForRead(pc_source, &pc_error);
  if (!source) throw Error(FormatText("Couldn't copy file from PC (%x)\n", pc_error), FailureKind::kPcFile);
  const uint64_t size = source.Size();
  ClearReadOnly(rapi, unit_target);

  PayloadChecker* checker = CurrentPayloadChecker();
  std::unique_ptr<PayloadCheck> payload_check = checker ? checker->Begin(pc_source) : nullptr;
  // declared after the check it feeds: a failed copy joins the hasher first
  std::optional<OverlappedPayloadCheck> hasher;
  if (payload_check) hasher.emplace(*payload_check, buffer, kCopyBufferSize);
  UnitHandle target = CreateUnitTarget(rapi, unit_target);
  CopyProgress progress(rapi, size, first);
  const CopyDigest sent = CopyBlocks(rapi, source, target.get(), buffer, progress,
                                     hasher ? &*hasher : nullptr, digest);
  // what was read from the PC is judged before the copy counts as done
  if (hasher) hasher->Finish();
  // a close that fails may leave the last bytes unwritten
  if (!api.CloseHandle(target.Release()))
    throw Error(FormatText("Fail when write to file: 0x%x", api.GetLastError()));

  if (!ProbeUnitFile(api, unit_target)) throw Error("File not copied", FailureKind::kUnitWrite);
  return sent;
}

}  // namespace

void CopyFileToUnit(zelCFWRAPI& rapi, const std::string& pc_source,
                    const std::string& unit_target) {
  SetDetailBoxText(pc_source);
  // the one block buffer of the copy
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kCopyBufferSize);
  const bool check = UnitCopyCheckEnabled();
  // a copy damaged on the way is sent once more, fresh from the PC
  for (int sending = 1;; ++sending) {
    const CopyDigest sent = SendCopy(rapi, pc_source, unit_target, buffer.get(), sending == 1, check);
    if (!check) break;
    const CopyDigest back = ReadBackUnitFile(rapi.Api(), unit_target, sent.size);
    if (back == sent) {
      LogText(sending == 1 ? text_id::kUnitCopyChecked : text_id::kUnitCopyCheckedSecondTime,
              pc_source, sent.size, CrcText(sent.crc));
      break;
    }
    if (sending == 2)
      throw Error(FormatText(kCopyDamagedTwiceText, pc_source, CrcText(sent.crc), CrcText(back.crc)), FailureKind::kUnitWrite);
  }
  SetDetailBoxText("");
  ReportUnitProgress(rapi, 0, 0);
}

}  // namespace zelfw
