#pragma once
// The crash states a power cut of the PC may leave, built from a recording
// of what a run did to the files under one folder, after the rules of
// docs/reliability.md ("The persistence model"):
//
// - the PC's name operations (create, rename, link, unlink, mkdir, rmdir)
//   reach the disk in the order they were made: a crash state holds a
//   prefix of them; an fsync of a folder (or a sync) puts every earlier one
//   on the disk, an fsync of a file none;
// - a file's data reaches the disk page by page (4 KiB), each page as the
//   page cache held it at some moment since the file's last fsync or
//   fdatasync (or sync): a write may be lost or torn at page boundaries, and
//   a page that lost a write loses every later write to it; a truncation is
//   lost only with every later write of its file; no rule of ext4's that
//   flushes a file's data before a rename or truncation is relied upon;
// - files under the "always durable" part (the simulated unit's folder,
//   which does not lose power with the PC) hold everything done to them.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/crash_states/recording.h"

namespace zelfw::crash {

// Relative path to bytes; nullopt for a folder.
using Tree = std::map<std::string, std::optional<std::string>>;

struct CrashState {
  size_t point = 0;       // the recorded operations before it were made
  size_t names_kept = 0;  // how many of the PC's name operations among them reached the disk
  // the PC's writes and truncations that did not reach the disk: (op, page),
  // page -1 for all of the op
  std::set<std::pair<size_t, int64_t>> lost;
  std::string family;  // the rule that makes it: "prefix", "lost-write", ...
  std::string what;    // the operation it turns on, for a report
};

class CrashModel {
 public:
  // durable: paths that never lose anything; stream: files (such as the
  // log) whose unsynced writes are lost only together, not one by one.
  CrashModel(Tree initial, std::vector<RecordedOp> ops, std::function<bool(const std::string&)> durable,
             std::function<bool(const std::string&)> stream);

  // Every crash state of the rules above that the families in crash_model.cpp
  // name, duplicates (the same files on the PC and the unit) left out.
  std::vector<CrashState> States() const;

  // The files as the crash state leaves them: the PC's part (paths that are
  // not durable) or the durable part alone.
  Tree Build(const CrashState& state, bool durable_part) const;

  const std::vector<RecordedOp>& ops() const { return ops_; }
  // how many durable-part operations precede point: the unit's state
  size_t DurableOpsBefore(size_t point) const { return durable_before_[point]; }
  std::string Describe(size_t op) const;

 private:
  enum class Kind { kName, kData, kSync, kOther };
  Kind KindOf(size_t i) const;
  void Trace(const CrashState& state, std::map<std::string, int>& names, std::vector<uint64_t>& made) const;
  uint64_t Key(const CrashState& state) const;
  uint64_t BytesKey(const CrashState& state, std::map<std::pair<int, uint64_t>, uint64_t>& memo) const;
  // Adds what a lost page takes with it: the later writes to that page, and
  // after a lost truncation every later write of the file.
  // unsynced: the PC's data ops not yet synced at the state's point, in order
  std::set<std::pair<size_t, int64_t>> Closed(std::set<std::pair<size_t, int64_t>> lost,
                                              const std::vector<size_t>& unsynced) const;

  Tree initial_;
  std::vector<RecordedOp> ops_;
  std::function<bool(const std::string&)> durable_;
  std::function<bool(const std::string&)> stream_;
  std::map<std::string, int> initial_inodes_;
  std::vector<std::string> initial_bytes_;      // by inode; empty for a new file
  std::vector<std::vector<size_t>> file_ops_;  // by inode: its data ops, in order
  std::vector<int> inode_;          // the file a data op or sync acts on, -1 none
  std::vector<int> created_inode_;  // the new file of a create, -1 none
  std::vector<size_t> name_ordinal_;  // of a PC name op: its place among them
  std::vector<size_t> synced_at_;     // of a PC data op: the sync that makes it durable
  std::vector<size_t> names_forced_;  // at each point: how many name ops are surely on the disk
  std::vector<size_t> names_made_;    // at each point: how many were made
  std::vector<size_t> durable_before_;
  int inode_count_ = 0;
};

}  // namespace zelfw::crash
