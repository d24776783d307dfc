// Temporary names on the unit and the PC.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "device/remote_files.h"
#include "device/unit_path.h"
#include "platform/base/clock.h"
#include "platform/base/error.h"
#include "platform/output/output.h"
#include "platform/io/temp_files.h"

namespace zelfw {
namespace {

// The next number to try; successive names of a run never repeat, even when
// an earlier temporary file has not been created on the unit yet.
std::atomic<uint32_t> g_next_number{0};

// Held for every read and write of g_work_folder.
std::mutex g_work_folder_mu;
std::filesystem::path g_work_folder;

// Hands out 1 to 0xFFFF and never 0, since 0 in the counter means not yet seeded; the first call
// seeds it from the clock's low 16 bits. After 0xFFFF the stored next number is 1. When another
// thread gets in first, the failed exchange reloads expected and the loop picks again, so the two
// don't take the same step.
uint16_t TakeNumber() {
  uint32_t expected = g_next_number.load();
  uint32_t number;
  uint32_t next;
  do {
    number = expected != 0 ? expected : (GetClock().TickMs() & 0xFFFFu);
    if (number == 0) number = 1;
    next = number == 0xFFFFu ? 1 : number + 1;
  } while (!g_next_number.compare_exchange_weak(expected, next));
  return static_cast<uint16_t>(number);
}

}  // namespace

std::string MakeUnitTempName(zelCFWRAPI& rapi) { return MakeUnitTempNameIn(rapi, "\\"); }

std::string MakeUnitTempNameIn(zelCFWRAPI& rapi, const std::string& folder) {
  RemoteApi& api = rapi.Api();
  // Enough tries to reach every number once while no other thread draws from the counter.
  for (uint32_t tries = 0; tries < 0xFFFFu; ++tries) {
    std::string name = JoinUnitPath(folder, TempFileName(kTempPrefix, TakeNumber()));
    if (api.GetFileAttributesW(name) != kInvalidFileAttributes) continue;  // taken on the unit
    uint32_t error = api.GetLastError();
    // A missing folder counts as free too. Nothing is created here, so the name is only known to
    // be unused at this moment.
    if (error == kErrorFileNotFound || error == kErrorPathNotFound) return name;
    throw Error(FormatText("GetTempFileName failed %x", error), FailureKind::kUnitWrite);
  }
  throw Error(FormatText("GetTempFileName failed %x", kErrorFileExists), FailureKind::kUnitWrite);
}

void SetPcWorkFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(g_work_folder_mu);
  g_work_folder = folder;
}

std::filesystem::path PcWorkFolder() {
  std::lock_guard lock(g_work_folder_mu);
  return g_work_folder;
}

std::string MakePCTempName() {
  std::error_code ec;
  // Copied under the lock, so the file is created without holding it.
  const std::filesystem::path folder = PcWorkFolder();
  std::filesystem::path path =
      folder.empty() ? CreatePcTempFile(ec) : CreateTempFile(folder, kTempPrefix, ec);
  if (ec || path.empty()) throw Error("GetTempName failed", FailureKind::kPcFile);
  return path.string();
}

}  // namespace zelfw
