#include "run/nand/verify_repair_nand.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <cstdint>
#include <optional>
#include <vector>

#include "device/fw_rapi.h"
#include "device/journal/unit_journal.h"
#include "platform/base/clock.h"
#include "platform/base/error.h"
#include "platform/formats/crc64/crc64.h"
#include "platform/output/output.h"
#include "platform/base/undo_guard.h"
#include "run/nand/backup_file.h"
#include "run/nand/backup_location.h"
#include "run/history/run_history.h"
#include "run/nand/nand_calls.h"
#include "run/nand/unit_working_display.h"
#include "platform/output/pc_file_error.h"
#include "run/worker/pc_room.h"

namespace zelfw {
namespace {

constexpr uint32_t kPollMs = 500;
constexpr uint32_t kHeaderSize = 8;

struct Geometry {
  uint32_t blocks;      // N
  uint32_t block_size;  // S
  uint64_t bytes() const { return uint64_t{blocks} * block_size; }
};

uint64_t Percent(uint64_t done, uint32_t of) { return done * 100 / of; }

Geometry Unmount(zelCFWRAPI& rapi) {
  NandReply reply = NandUmount(rapi);
  Geometry g{reply.Word(0), reply.Word(1)};
  // Requests carry 32-bit sizes: 8 + 128 blocks must fit, and both numbers
  // are divisors below.
  if (g.blocks == 0 || g.block_size == 0 ||
      uint64_t{g.block_size} * kNandChunkBlocks + kHeaderSize + 1 > UINT32_MAX)
    throw Error(FormatText("Invalid NAND geometry (%u blocks of %u bytes)", g.blocks, g.block_size), FailureKind::kNand);
  return g;
}

[[noreturn]] void PcWriteFailed(const std::string& file, int error) {
  throw Error(PcFileNotWrittenText(file, std::strerror(error)), FailureKind::kPcFile);
}

// The new backup needs room beside the last good one and its previous copy,
// which both stay until it is complete: checked before a block is read.
void CheckRoomForBackup(const std::filesystem::path& folder, const Geometry& g) {
  std::error_code ec;
  const std::filesystem::space_info space = std::filesystem::space(folder, ec);
  if (ec) PcWriteFailed(folder.string(), ec.value());
  if (space.available < g.bytes())
    throw Error(PcNoRoomText(folder.string(), g.bytes() - space.available), FailureKind::kPcNoRoom);
}

// Reads every block into `file`; returns the CRC-64/WE of what the unit sent.
uint64_t ReadPhase(zelCFWRAPI& rapi, BackupFile& file, const std::string& file_path,
                   std::vector<uint8_t>& buffer, const Geometry& g) {
  uint32_t current = 0;
  uint64_t written = 0;
  uint64_t crc = kCrc64WeInit;
  for (;;) {
    PutWord(buffer.data(), current);
    PutWord(buffer.data() + 4, kNandChunkBlocks);
    buffer[8] = 0;
    NandReply reply = CallNandFunction(rapi, "zelFWSysNandRead", kHeaderSize + 1, buffer.data());
    uint32_t k = reply.size / g.block_size;
    current += k;
    written += reply.size;
    // A unit that delivers more than its NAND holds must not fill the PC's disk.
    if (written > g.bytes()) throw Error("Fail backup NAND", FailureKind::kNand);
    if (reply.size > 0 && !file.WriteAll(reply.data, reply.size)) PcWriteFailed(file_path, errno);
    crc = Crc64WeUpdate(crc, reply.data, reply.size);
    ShowDetail(text_id::kReadingNandBlock, current, g.blocks);
    ReportNandProgress(rapi, Percent(current, g.blocks), k);
    if (k != kNandChunkBlocks) break;
  }
  // Formatting follows: an incomplete backup would lose the blocks it lacks.
  if (written != g.bytes()) throw Error("Fail backup NAND", FailureKind::kNand);
  return Crc64WeFinal(crc);
}

// Polls a pending scan or format every 500 ms, at most limits.max_polls
// times; returns the final state.
template <typename Call, typename OnPoll>
NandState PollWhilePending(NandState state, Call call, const NandLimits& limits,
                           const char* timeout_text, OnPoll on_poll) {
  uint32_t polls = 0;
  while (state.status == kNandStatusPending) {
    if (polls++ == limits.max_polls) throw Error(FormatText(timeout_text, limits.max_polls), FailureKind::kNand);
    GetClock().SleepMs(kPollMs);
    state = call(1);
    on_poll(state);
  }
  return state;
}

void ScanPhase(zelCFWRAPI& rapi, const Geometry& g, const NandLimits& limits,
               std::optional<uint64_t> last_step_seconds) {
  ShowStatus(text_id::kScanningNand);
  UnitWorkingDisplay working(text_id::kNandScanStillWorking, last_step_seconds);
  NandState first = NandScan(rapi, 0);
  uint32_t reached = 0;
  ShowDetail(text_id::kScanningNandBlock, 0u, g.blocks);
  NandState last = PollWhilePending(first, [&rapi](uint32_t r) { return NandScan(rapi, r); }, limits, "NAND scan still busy after %u polls",
                                    [&](const NandState& s) {
                                      uint32_t block = s.word1;
                                      ReportNandProgress(rapi, Percent(block, g.blocks),
                                                         block > reached ? block - reached : 0);
                                      reached = block;
                                      ShowDetail(text_id::kScanningNandBlock, reached, g.blocks);
                                      working.Poll();
                                    });
  if (last.status != 0) throw Error("Error in NAND", FailureKind::kNand);
}

void FormatPhase(zelCFWRAPI& rapi, const Geometry& g, const NandLimits& limits,
                 std::optional<uint64_t> last_step_seconds) {
  ShowStatus(text_id::kFormattingNand);
  UnitWorkingDisplay working(text_id::kNandFormatStillWorking, last_step_seconds);
  NandState first = NandFormat(rapi, 0);
  uint32_t phase = first.word0;
  uint32_t last_percent = 0;
  ShowDetail(text_id::kFormattingNandDetail);
  auto on_poll = [&](const NandState& s) {
    working.Poll();
    if (s.word0 == phase) return;
    if (s.word0 == 1) {
      ShowDetail(text_id::kErasingNand);
      phase = 1;
    } else if (s.word0 == 2) {
      // the remembered phase stays, so every poll in phase 2 updates the display
      uint32_t percent = s.word1;
      uint64_t step = percent > last_percent ? percent - last_percent : 0;
      ReportNandProgress(rapi, percent, step * g.blocks / 100);
      ShowDetail(text_id::kFormattingNandPercent, percent);
      last_percent = percent;
    }
  };
  NandState last = PollWhilePending(first, [&rapi](uint32_t r) { return NandFormat(rapi, r); }, limits, "NAND format still busy after %u polls",
                                    on_poll);
  if (last.status != 0) throw Error("Error while formatting NAND", FailureKind::kNand);
}

void WritePhase(zelCFWRAPI& rapi, const std::string& backup_path, std::vector<uint8_t>& buffer, const Geometry& g) {
  ShowStatus(text_id::kWritingNand);
  BackupFile file;
  bool opened = file.OpenExisting(backup_path);
  uint32_t count = 0;
  uint32_t chunk = kNandChunkBlocks;
  ShowDetail(text_id::kWritingNandBlock, 0u, g.blocks);
  while (count < g.blocks) {
    if (g.blocks - count < chunk) chunk = g.blocks - count;
    size_t want = size_t{chunk} * g.block_size;
    // Nothing reaches the unit that did not come from the backup file.
    if (!opened || file.ReadFull(buffer.data() + kHeaderSize, want) != want)
      throw Error("Fail write NAND", FailureKind::kNand);
    PutWord(buffer.data(), count);
    PutWord(buffer.data() + 4, chunk);
    CallNandFunction(rapi, "zelFWSysNandWrite", static_cast<uint32_t>(kHeaderSize + want), buffer.data());
    count += chunk;
    ReportNandProgress(rapi, Percent(count, g.blocks), chunk);
    ShowDetail(text_id::kWritingNandBlock, count, g.blocks);
  }
}

// Records the step's phases in the current journal, if there is one.
class NandRecord {
 public:
  NandRecord(const std::string& backup_path, const zelCFWRAPI& rapi) : journal_(CurrentJournal()) {
    entry_.backup_path = backup_path;
    entry_.handler_path = rapi.HandlerPath().value_or("");
    if (!journal_) return;
    const std::optional<NandEntry>& left = journal_->entries().nand;
    // reading now would put an erased NAND over the only good copy
    if (left && left->phase >= NandPhase::Formatting)
      throw Error(FormatText("The NAND backup %ls is still needed to restore the unit's NAND",
                             left->backup_path),
                  FailureKind::kNand);
  }
  void SetGeometry(const Geometry& g) {
    entry_.blocks = g.blocks;
    entry_.block_size = g.block_size;
  }
  void SetBackup(const NandBackupCheck& check) { entry_.backup = check; }
  void Enter(NandPhase phase) {
    entry_.phase = phase;
    if (journal_) journal_->RecordNand(entry_);
  }
  void Clear() {
    if (journal_) journal_->ClearNand();
  }

 private:
  UnitJournal* journal_;
  NandEntry entry_;
};

}  // namespace

void WriteNandFromBackup(zelCFWRAPI& rapi, const std::string& backup_path, uint32_t blocks,
                         uint32_t block_size) {
  const Geometry g{blocks, block_size};
  std::vector<uint8_t> buffer(size_t{g.block_size} * kNandChunkBlocks + kHeaderSize + 1);
  WritePhase(rapi, backup_path, buffer, g);
}

void VerifyRepairNand(const std::string& backup_path, const NandLimits& limits) {
  SetStepIcon(1, StepIconKind::Running);
  ShowStatus(text_id::kReadingNand);
  ShowStatus(text_id::kUnmountingNand);
  // one reference to the wrapper for the whole step
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  NandRecord record(backup_path, *rapi);
  const std::filesystem::path folder = std::filesystem::path(backup_path).parent_path();
  if (InStateFolder(backup_path)) {
    // the program's own folder: 0700 and nobody else's
    if (OwnCheck own = MakeOwnFolder(folder); !own) throw Error(OwnRefusalText(own), FailureKind::kPcFileRefused);
  } else {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) PcWriteFailed(folder.string(), ec.value());
  }
  LogText(text_id::kNandBackupGoesTo, backup_path);
  record.Enter(NandPhase::Reading);
  // Until the format starts the NAND is as it was: a failure mounts it
  // again, and the entry goes only once it is mounted. When the link is
  // gone the entry stays and the next run's recovery mounts it.
  UndoGuard mount_unchanged([&rapi, &record] {
    NandMount(*rapi);
    record.Clear();
  });
  Geometry g = Unmount(*rapi);
  record.SetGeometry(g);
  CheckRoomForBackup(folder, g);

  const std::string partial_path = backup_path + ".part";
  // the partial backup goes unless the read phase completed
  UndoGuard remove_partial([&partial_path] { ::unlink(partial_path.c_str()); });
  BackupFile file;
  if (!file.Create(partial_path)) PcWriteFailed(partial_path, errno);

  ResetProgress(4 * uint64_t{g.blocks});
  ShowStatus(text_id::kReadingNand);
  std::vector<uint8_t> buffer(size_t{g.block_size} * kNandChunkBlocks + kHeaderSize + 1);
  ShowDetail(text_id::kReadingNandBlock, 0u, g.blocks);
  const uint64_t crc = ReadPhase(*rapi, file, partial_path, buffer, g);
  if (!file.SyncAndClose()) PcWriteFailed(partial_path, errno);
  // checked as it lies on the disk: the write-back takes it from there
  const NandBackupCheck read{g.bytes(), crc};
  if (MeasureBackup(partial_path) != read) throw Error("Fail backup NAND", FailureKind::kNand);
  if (!ReplaceFile(partial_path, backup_path)) PcWriteFailed(backup_path, errno);
  remove_partial.Commit();
  record.SetBackup(read);
  record.Enter(NandPhase::ReadComplete);

  // how long the step took here last time, for the phases the unit runs alone
  RunHistory* history = CurrentRunHistory();
  const std::optional<uint64_t> last_step_seconds = history ? history->LastNandStepSeconds() : std::nullopt;
  record.Enter(NandPhase::Scanning);
  ScanPhase(*rapi, g, limits, last_step_seconds);
  record.Enter(NandPhase::Formatting);
  mount_unchanged.Commit();
  FormatPhase(*rapi, g, limits, last_step_seconds);
  record.Enter(NandPhase::Writing);
  WritePhase(*rapi, backup_path, buffer, g);

  buffer = {};
  NandMount(*rapi);
  record.Clear();
  ShowStatus(text_id::kReady);
  ShowDetailText("");
  SetStepIcon(1, StepIconKind::Done);
}

}  // namespace zelfw
