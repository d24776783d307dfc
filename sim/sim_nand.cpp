/*
 * Carries out block requests on a flash image file and reports long jobs step by step. Umount has
 * to come first: while mounted_ is set, Read, Write, Scan and Format answer valid requests with
 * busy. Scan and Format share Poll, which starts or advances a Job and asks ScanReply or
 * FormatReply for the answer to that poll number, so progress depends on the count of queries and
 * not on time. The mount flag is also kept in the state file; the jobs live in memory.
 */
#include "sim/sim_nand.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/error.h"
#include "platform/io/file_io.h"
#include "platform/io/unique_fd.h"
#include "sim/sim_bytes.h"
#include "sim/sim_errors.h"
#include "sim/sim_state.h"

namespace zelfw::sim {
namespace {

constexpr uint32_t kMaxBlocksPerRequest = 128;
constexpr uint32_t kStart = 0;
constexpr uint32_t kQuery = 1;

// Unchecked: the caller must have made sure that in holds at least 4 * (k + 1) bytes.
uint32_t Word(std::span<const uint8_t> in, size_t k) { return LoadLe32(in.data() + 4 * k); }

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) { return LeWords(words); }

}  // namespace

std::string SimNandPattern(uint32_t block, uint32_t block_size) {
  std::string bytes(block_size, '\0');
  for (uint32_t i = 0; i < block_size; ++i) bytes[i] = static_cast<char>((block * 7 + i) & 0xFF);
  // Adding 1000000 and dropping the leading 1 pads to six digits: block 42 gives "1000042", then
  // "000042". The header replaces the first 18 bytes of the pattern, or fewer in a smaller block.
  std::string header = "NAND BLOCK " + std::to_string(1000000 + block).substr(1) + "\n";
  std::copy_n(header.begin(), std::min<size_t>(header.size(), block_size), bytes.begin());
  return bytes;
}

void WriteSimNandImage(const std::filesystem::path& image, uint32_t blocks, uint32_t block_size) {
  UniqueFd fd(::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) throw Error("Couldn't create " + image.string());
  for (uint32_t b = 0; b < blocks; ++b) {
    std::string block = SimNandPattern(b, block_size);
    if (!WriteAllAt(fd.get(), block.data(), block.size(), uint64_t{b} * block_size))
      throw Error("Couldn't write " + image.string());
  }
}

// Members are initialised in the order the class declares them, folder_ first, so image_ and
// mounted_ can use it after the parameter was moved from.
SimNand::SimNand(std::filesystem::path folder, const SimUnitConfig& config)
    : folder_(std::move(folder)),
      image_(folder_ / "nand.img"),
      blocks_(config.nand_blocks),
      block_size_(config.nand_block_size),
      scan_polls_(config.scan_polls),
      format_polls_(config.format_polls),
      scan_fail_status_(config.scan_fail_status),
      format_status_(config.format_status),
      mounted_(ReadSimUnitState(folder_).nand_mounted) {
  // Keeps the lowest bad block inside the NAND: with 8 blocks, {9, 5, 4} gives 4.
  for (uint32_t bad : config.bad_blocks)
    if (bad < blocks_ && (!first_bad_block_ || bad < *first_bad_block_)) first_bad_block_ = bad;
}

void SimNand::SetMounted(bool mounted) {
  mounted_ = mounted;
  // Read afresh so that the other fields of the state file are written back unchanged.
  SimUnitState state = ReadSimUnitState(folder_);
  state.nand_mounted = mounted;
  WriteSimUnitState(folder_, state);
}

uint32_t SimNand::Umount(Bytes, std::vector<uint8_t>& out) {
  SetMounted(false);
  out = Words({blocks_, block_size_});
  return 0;
}

uint32_t SimNand::Mount(Bytes, std::vector<uint8_t>& out) {
  SetMounted(true);
  out.clear();
  return 0;
}

uint32_t SimNand::Read(Bytes in, std::vector<uint8_t>& out) {
  if (in.size() < 8) return kErrorInvalidParameter;
  const uint32_t first = Word(in, 0);
  const uint32_t count = Word(in, 1);
  if (count > kMaxBlocksPerRequest) return kErrorInvalidParameter;
  if (mounted_) return kErrorBusy;
  // Limiting count to blocks_ - first also keeps the sum from overflowing: with 100 blocks, first
  // 98 and count 5 give end 100, so two blocks. A start past the last block gives an empty reply
  // and no error.
  const uint32_t end = first >= blocks_ ? first : first + std::min(count, blocks_ - first);
  out.assign(size_t{end - first} * block_size_, 0);
  if (out.empty()) return 0;
  UniqueFd fd(::open(image_.c_str(), O_RDONLY | O_CLOEXEC));
  size_t done = 0;
  if (!fd || !ReadAllAt(fd.get(), out.data(), out.size(), uint64_t{first} * block_size_, &done) ||
      done != out.size()) {
    out.clear();
    return kErrorIoDevice;
  }
  return 0;
}

uint32_t SimNand::Write(Bytes in, std::vector<uint8_t>& out) {
  out.clear();
  if (in.size() < 8) return kErrorInvalidParameter;
  const uint32_t first = Word(in, 0);
  const uint32_t count = Word(in, 1);
  // Nothing is clipped here as it is in Read. The order matters: first >= blocks_ is ruled out
  // before blocks_ - first is taken, which would otherwise wrap.
  if (count == 0 || count > kMaxBlocksPerRequest || first >= blocks_ || count > blocks_ - first ||
      in.size() != 8 + size_t{count} * block_size_)
    return kErrorInvalidParameter;
  if (mounted_) return kErrorBusy;
  UniqueFd fd(::open(image_.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd || !WriteAllAt(fd.get(), in.data() + 8, in.size() - 8, uint64_t{first} * block_size_))
    return kErrorIoDevice;
  return 0;
}

// The scan walks the blocks evenly over its polls and stops at the first bad block.
std::vector<uint8_t> SimNand::ScanReply(uint32_t poll) const {
  // With 100 blocks and 4 polls the targets are 0, 25, 50, 75 and 100, so a bad block 30 is
  // reported at poll 2. When scan_polls_ is 0 the first test holds and nothing is divided by zero.
  const uint64_t target = poll >= scan_polls_ ? blocks_ : uint64_t{blocks_} * poll / scan_polls_;
  if (first_bad_block_ && *first_bad_block_ < target)
    return Words({blocks_, *first_bad_block_, scan_fail_status_});
  if (poll >= scan_polls_) return Words({blocks_, blocks_, 0});
  return Words({blocks_, static_cast<uint32_t>(target), kErrorIoPending});
}

// The format spends the first third of its polls in phase 0, the second in
// phase 1 and the rest in phase 2, counting up to 100 percent.
std::vector<uint8_t> SimNand::FormatReply(uint32_t poll) const {
  if (poll >= format_polls_) return Words({2, 100, format_status_});
  // With 10 polls, 0 to 3 report phase 0 and 4 to 6 phase 1; 7, 8 and 9 report 25, 50 and 75
  // percent of phase 2, and 10 the final status.
  const uint32_t zero = format_polls_ / 3;
  const uint32_t one = format_polls_ / 3;
  if (poll <= zero) return Words({0, 0, kErrorIoPending});
  if (poll <= zero + one) return Words({1, 0, kErrorIoPending});
  const uint32_t in_two = poll - zero - one;
  return Words({2, static_cast<uint32_t>(uint64_t{in_two} * 100 / (format_polls_ - zero - one)), kErrorIoPending});
}

uint32_t SimNand::Poll(Bytes in, std::vector<uint8_t>& out, std::optional<Job>& job,
                       std::vector<uint8_t> (SimNand::*reply)(uint32_t) const) {
  if (in.size() < 4) return kErrorInvalidParameter;
  const uint32_t request = Word(in, 0);
  if (mounted_) return kErrorBusy;
  if (request == kStart) {
    job = Job{};
  } else if (request != kQuery || !job) {
    return kErrorInvalidParameter;
  } else if (Word(job->last, 2) == kErrorIoPending) {
    ++job->polls;
  } else {
    out = job->last;  // finished: the final reply again
    return 0;
  }
  job->last = (this->*reply)(job->polls);
  out = job->last;
  return 0;
}

uint32_t SimNand::Scan(Bytes in, std::vector<uint8_t>& out) { return Poll(in, out, scan_, &SimNand::ScanReply); }

uint32_t SimNand::Format(Bytes in, std::vector<uint8_t>& out) {
  // Taken before Poll, which overwrites the last reply. The erase belongs to the call that ends
  // the format; a later query that repeats the final reply must not wipe blocks written since.
  bool was_running = format_ && Word(format_->last, 2) == kErrorIoPending;
  uint32_t code = Poll(in, out, format_, &SimNand::FormatReply);
  bool finished = code == 0 && Word(out, 2) != kErrorIoPending;
  // The kStart case covers format_polls_ of 0, where the start itself finishes the job.
  bool just_finished = finished && (was_running || Word(in, 0) == kStart);
  if (just_finished && Word(out, 2) == 0) return Erase();
  return code;
}

uint32_t SimNand::Erase() {
  UniqueFd fd(::open(image_.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) return kErrorIoDevice;
  const std::vector<uint8_t> erased(std::max<uint32_t>(block_size_, 1), 0xFF);
  for (uint32_t b = 0; b < blocks_; ++b)
    if (!WriteAllAt(fd.get(), erased.data(), block_size_, uint64_t{b} * block_size_)) return kErrorIoDevice;
  return 0;
}

}  // namespace zelfw::sim
