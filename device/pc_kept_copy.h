#pragma once
// The old version of a unit file kept on the PC while the new one is written
// over it in place, where the unit's volume has no room for both. The copy is
// made durable and noted in the run's journal before the target is touched,
// so that a failed write, or a pulled cable and the next run, put the old
// version back.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "device/fw_rapi.h"

namespace zelfw {

// Where the copies of the unit whose journal is journal_file live: the
// folder "<serial>.old" beside it.
std::filesystem::path PcKeptFolder(const std::filesystem::path& journal_file);

class PcKeptCopy {
 public:
  // Reads target (old_size bytes now; new_size about to be written) to a new
  // file in PcKeptFolder of the current journal (the PC's temporary folder
  // when the run keeps none) and notes it. When that fails (the PC's disk is
  // full) the target is left untouched and text 10636 is thrown.
  static PcKeptCopy Keep(zelCFWRAPI& rapi, const std::string& target, uint64_t old_size,
                         uint64_t new_size);

  PcKeptCopy(PcKeptCopy&& other) noexcept;
  PcKeptCopy& operator=(PcKeptCopy&&) = delete;
  PcKeptCopy(const PcKeptCopy&) = delete;
  // A copy neither restored nor done stays, with its note, for recovery.
  ~PcKeptCopy() = default;

  const std::string& pc_copy() const { return pc_copy_; }

  // Writes the old version back over the target; then the note and the copy
  // go. Failures as CopyFileToUnit; the note and the copy then stay.
  void Restore(zelCFWRAPI& rapi);
  // The new version is in place: the note and the copy go.
  void Done();

 private:
  PcKeptCopy(std::string target, std::string pc_copy) : target_(std::move(target)), pc_copy_(std::move(pc_copy)) {}
  void Forget();

  std::string target_;
  std::string pc_copy_;
};

}  // namespace zelfw
