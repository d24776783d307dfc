/*
 * Replays a recorded list of file operations to work out what a power cut may leave on disk. The
 * constructor walks the list once, gives each file a number (inode) and fills tables, indexed by
 * operation or by point, of what was made and synced by then; the other methods only read them.
 * States proposes a point, a count of kept name operations and a set of lost pages, widens that
 * set with Closed, and drops duplicates by Key and then by BytesKey. Build replays the list for
 * one state and returns its files. A state holds indices into the recording, so it fits only the
 * model that made it.
 */
#include "tools/crash_states/crash_model.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

namespace zelfw::crash {
namespace {

// Stands in the name maps where a file has its inode number. Numbers start at 0 and -1 means none,
// so it must stay apart from both.
constexpr int kFolder = -2;
constexpr int64_t kPage = 4096;

// "a/b/c" gives "a/b". The result is the key a folder sync is looked up by, so it must be spelled
// like the path of that sync.
std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Linux adds this ending to the path of an open file whose name is gone. No later name can lead to
// such bytes, so the constructor leaves them out.
bool Deleted(const std::string& path) { return path.ends_with(" (deleted)"); }

// A rename of a folder moves every name below it.
void MoveNames(std::map<std::string, int>& names, const std::string& from, const std::string& to) {
  auto it = names.find(from);
  if (it == names.end()) return;
  const int node = it->second;
  // Erased before the new name is set, so a rename of a name to itself still ends with the name
  // present.
  names.erase(it);
  if (node == kFolder) {
    const std::string prefix = from + "/";
    std::vector<std::pair<std::string, int>> below;
    // The slash in the prefix makes "a" move "a/x" but not "ab", and the sorted map keeps the
    // matches together. They are taken out first and put back after the walk, so no insertion
    // happens inside the range being walked.
    for (auto b = names.lower_bound(prefix); b != names.end() && b->first.starts_with(prefix);)
      below.emplace_back(to + "/" + b->first.substr(prefix.size()), b->second), b = names.erase(b);
    for (auto& [name, n] : below) names[name] = n;
  }
  // A file already at the target loses this name but keeps its number and bytes, so another link
  // to it still works.
  names[to] = node;
}

// The constructor, Trace and Build all change names through here, so a replay binds the same names
// to the same numbers. Only a create uses the number passed in.
void ApplyName(std::map<std::string, int>& names, const RecordedOp& op, int created) {
  switch (op.kind) {
    case kOpCreate: names[op.path] = created; break;
    case kOpRename: MoveNames(names, op.path, op.path2); break;
    case kOpLink:
      // Both names share one inode, so a write or an fsync through either counts for the same
      // file.
      if (auto it = names.find(op.path); it != names.end()) names[op.path2] = it->second;
      break;
    case kOpUnlink:
    case kOpRemoveFolder: names.erase(op.path); break;
    case kOpMakeFolder: names[op.path] = kFolder; break;
    default: break;
  }
}

// The pages touched are FirstPage up to but not including EndPage. A write of 200 bytes at 4000
// touches pages 0 and 1: 4000 / 4096 is 0 and (4000 + 200 + 4095) / 4096 is 2.
int64_t FirstPage(const RecordedOp& op) { return op.offset / kPage; }
int64_t EndPage(const RecordedOp& op) {
  return (op.offset + static_cast<int64_t>(op.data.size()) + kPage - 1) / kPage;
}

// Applies op but for the pages of it in lost.
void ApplyData(std::string& bytes, const RecordedOp& op, size_t index, const std::set<std::pair<size_t, int64_t>>& lost) {
  // A truncation is lost whole or not at all, and callers test for its page -1 before they call.
  // Growing a file this way fills it with zeros.
  if (op.kind == kOpTruncate) {
    bytes.resize(static_cast<size_t>(op.offset), '\0');
    return;
  }
  const int64_t end = op.offset + static_cast<int64_t>(op.data.size());
  for (int64_t page = FirstPage(op); page < EndPage(op); ++page) {
    if (lost.count({index, page})) continue;
    // Cuts the page to the part the write covers. For 200 bytes at 4000, page 0 takes data 0 to 96
    // and page 1 takes data 96 to 200.
    const int64_t from = std::max(op.offset, page * kPage), to = std::min(end, (page + 1) * kPage);
    // A kept page beyond the end leaves zeros where earlier pages were lost: 8192 bytes written to
    // an empty file without page 0 give 4096 zeros and then the second half.
    if (bytes.size() < static_cast<size_t>(to)) bytes.resize(static_cast<size_t>(to), '\0');
    bytes.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), op.data,
                  static_cast<size_t>(from - op.offset), static_cast<size_t>(to - from));
  }
}

// The result depends on the order of the values. Equal keys are taken as equal states with no
// further comparison.
uint64_t Mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ull + (h >> 29); }

}  // namespace

CrashModel::CrashModel(Tree initial, std::vector<RecordedOp> ops, std::function<bool(const std::string&)> durable,
                       std::function<bool(const std::string&)> stream)
    : initial_(std::move(initial)), ops_(std::move(ops)), durable_(std::move(durable)), stream_(std::move(stream)) {
  std::map<std::string, int> names;
  for (const auto& [name, bytes] : initial_) {
    if (bytes) {
      // The number is also the file's index in initial_bytes_, which holds as long as both grow
      // together here.
      initial_inodes_[name] = names[name] = inode_count_++;
      initial_bytes_.push_back(*bytes);
    } else {
      names[name] = kFolder;
    }
  }
  const size_t n = ops_.size();
  inode_.assign(n, -1);
  created_inode_.assign(n, -1);
  // SIZE_MAX means "no PC name operation" here and "never synced" below. It is above every real
  // limit, so tests such as name_ordinal_[i] < names_kept fail for it without a special case.
  name_ordinal_.assign(n, SIZE_MAX);
  synced_at_.assign(n, SIZE_MAX);
  // One entry more than there are operations: entry p tells how things stand before operation p,
  // and entry n how they stand after the last.
  names_forced_.assign(n + 1, 0);
  names_made_.assign(n + 1, 0);
  durable_before_.assign(n + 1, 0);
  std::map<int, std::vector<size_t>> pending;  // inode: its PC data ops not yet synced
  std::map<std::string, size_t> last_in_folder;  // folder: 1 + the ordinal of its last name op
  size_t made = 0, forced = 0, durable_ops = 0;
  for (size_t i = 0; i < n; ++i) {
    const RecordedOp& op = ops_[i];
    const bool durable_op = durable_(op.path);
    switch (KindOf(i)) {
      case Kind::kName: {
        if (op.kind == kOpCopyIn) throw std::runtime_error("a file moved in from outside: " + op.path2);
        if (op.kind == kOpCreate) created_inode_[i] = inode_count_++;
        ApplyName(names, op, created_inode_[i]);
        if (!durable_op) {
          // The ordinal counts from 0 while the folder keeps a count. The third PC name operation
          // gets ordinal 2 and its folder 3, the number of operations a sync of that folder forces
          // out.
          name_ordinal_[i] = made++;
          last_in_folder[Parent(op.path)] = made;
          if (!op.path2.empty()) last_in_folder[Parent(op.path2)] = made;
        }
        break;
      }
      case Kind::kData: {
        if (Deleted(op.path)) break;
        auto it = names.find(op.path);
        // A PC file must be known, or its bytes could not be rebuilt. In the durable part the
        // write itself counts as the creation, and Build binds the name from created_inode_.
        if (it == names.end() || it->second == kFolder) {
          if (!durable_op) throw std::runtime_error("a write to a file never seen created: " + op.path);
          // a file the unit's side opened where no preload reaches
          created_inode_[i] = inode_count_++;
          it = names.insert_or_assign(op.path, created_inode_[i]).first;
        }
        inode_[i] = it->second;
        if (!durable_op) pending[inode_[i]].push_back(i);
        if (file_ops_.size() <= static_cast<size_t>(inode_[i])) file_ops_.resize(static_cast<size_t>(inode_[i]) + 1);
        file_ops_[static_cast<size_t>(inode_[i])].push_back(i);
        break;
      }
      case Kind::kSync: {
        if (op.kind == kOpSyncAll) {
          for (auto& [node, list] : pending)
            for (size_t d : list) synced_at_[d] = i;
          pending.clear();
          forced = made;
        } else if (op.kind == kOpSyncFolder) {
          // Names reach the disk as a prefix, so a sync of one folder also forces earlier
          // operations in others. With counts 5 for one folder and 2 for another, syncing the
          // first and then the second leaves forced at 5, thanks to max.
          if (auto it = last_in_folder.find(op.path); it != last_in_folder.end()) forced = std::max(forced, it->second);
        } else if (auto it = names.find(op.path); it != names.end() && it->second != kFolder) {
          inode_[i] = it->second;
          // Goes by inode, so writes made under an older name or another link are covered too.
          for (size_t d : pending[inode_[i]]) synced_at_[d] = i;
          pending.erase(inode_[i]);
        }
        break;
      }
      case Kind::kOther: break;
    }
    if (durable_op) ++durable_ops;
    names_made_[i + 1] = made;
    names_forced_[i + 1] = forced;
    durable_before_[i + 1] = durable_ops;
  }
  // Files born during the run start empty. The resize lets every inode index both vectors, even
  // when the file was never written.
  initial_bytes_.resize(static_cast<size_t>(inode_count_));
  file_ops_.resize(static_cast<size_t>(inode_count_));
}

CrashModel::Kind CrashModel::KindOf(size_t i) const {
  switch (ops_[i].kind) {
    case kOpCreate:
    case kOpRename:
    case kOpLink:
    case kOpUnlink:
    case kOpMakeFolder:
    case kOpRemoveFolder:
    case kOpCopyIn: return Kind::kName;
    case kOpWrite:
    case kOpTruncate: return Kind::kData;
    case kOpSync:
    case kOpSyncFolder:
    case kOpSyncAll: return Kind::kSync;
    case kOpSyncRange: return Kind::kOther;  // promises nothing
  }
  return Kind::kOther;
}

// The PC's names a state leaves and, per file, a signature of the writes
// that made it (the same writes give the same bytes).
void CrashModel::Trace(const CrashState& state, std::map<std::string, int>& names,
                       std::vector<uint64_t>& made) const {
  made.resize(static_cast<size_t>(inode_count_));
  // Each file starts from a value of its own, so two files no write has touched still differ.
  for (size_t n = 0; n < made.size(); ++n) made[n] = 0x9e3779b97f4a7c15ull * (n + 1);
  for (const auto& [name, bytes] : initial_)
    if (!durable_(name)) names[name] = bytes ? initial_inodes_.at(name) : kFolder;
  for (size_t i = 0; i < state.point; ++i) {
    const RecordedOp& op = ops_[i];
    if (durable_(op.path)) continue;
    const Kind kind = KindOf(i);
    // Name operations past names_kept are skipped, but writes go by inode and count even when the
    // name of their file was lost.
    if (kind == Kind::kName && name_ordinal_[i] < state.names_kept) {
      ApplyName(names, op, created_inode_[i]);
    } else if (kind == Kind::kData && inode_[i] >= 0 && !state.lost.count({i, -1})) {
      uint64_t& h = made[static_cast<size_t>(inode_[i])];
      h = Mix(h, i + 1);
      // Starts at page 0 to pass over the -1 entry. A write with some pages lost thus gets another
      // signature than the same write kept whole.
      for (auto it = state.lost.lower_bound({i, 0}); it != state.lost.end() && it->first == i; ++it)
        h = Mix(h, static_cast<uint64_t>(it->second) + 0x51);
    }
  }
}

// The state told apart by the operations that made each file: cheap, but
// two sets of writes that leave the same bytes count twice.
uint64_t CrashModel::Key(const CrashState& state) const {
  std::map<std::string, int> names;
  std::vector<uint64_t> made;
  Trace(state, names, made);
  uint64_t key = 1469598103934665603ull;
  // Files no name leads to add nothing, and the map's order makes the key independent of the order
  // in which names were made.
  for (const auto& [name, node] : names) {
    for (char c : name) key = Mix(key, static_cast<unsigned char>(c));
    key = Mix(key, node == kFolder ? 0xf0 : made[static_cast<size_t>(node)]);
  }
  return key;
}

// The state told apart by the bytes of the PC's files; each file's bytes are
// built once per signature of the writes that made it.
uint64_t CrashModel::BytesKey(const CrashState& state, std::map<std::pair<int, uint64_t>, uint64_t>& memo) const {
  std::map<std::string, int> names;
  std::vector<uint64_t> made;
  Trace(state, names, made);
  uint64_t key = 1469598103934665603ull;
  for (const auto& [name, node] : names) {
    for (char c : name) key = Mix(key, static_cast<unsigned char>(c));
    if (node == kFolder) {
      key = Mix(key, 0xf0);
      continue;
    }
    // The signature covers every write applied and every page lost, so a file unchanged between
    // two points is built once. The memo must not be shared between models, whose inodes and
    // indices differ.
    auto [it, added] = memo.try_emplace({node, made[static_cast<size_t>(node)]}, 0);
    if (added) {
      std::string bytes = initial_bytes_[static_cast<size_t>(node)];
      for (size_t i : file_ops_[static_cast<size_t>(node)]) {
        if (i >= state.point) break;
        if (!state.lost.count({i, -1})) ApplyData(bytes, ops_[i], i, state.lost);
      }
      uint64_t h = 1469598103934665603ull;
      for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
      it->second = Mix(h, bytes.size());
    }
    key = Mix(key, it->second);
  }
  return key;
}

Tree CrashModel::Build(const CrashState& state, bool durable_part) const {
  std::map<std::string, int> names;
  std::vector<std::string> contents(static_cast<size_t>(inode_count_));
  for (const auto& [name, bytes] : initial_) {
    if (durable_(name) != durable_part) continue;
    names[name] = bytes ? initial_inodes_.at(name) : kFolder;
    if (bytes) contents[static_cast<size_t>(initial_inodes_.at(name))] = *bytes;
  }
  for (size_t i = 0; i < state.point; ++i) {
    const RecordedOp& op = ops_[i];
    const bool durable_op = durable_(op.path);
    if (durable_op != durable_part) continue;
    const Kind kind = KindOf(i);
    // Durable name operations carry SIZE_MAX as their ordinal and would fail the comparison, so
    // they are let through by durable_op.
    if (kind == Kind::kName && (durable_op || name_ordinal_[i] < state.names_kept)) {
      ApplyName(names, op, created_inode_[i]);
    } else if (kind == Kind::kData && inode_[i] >= 0 && !state.lost.count({i, -1})) {
      if (created_inode_[i] >= 0) names[op.path] = created_inode_[i];
      ApplyData(contents[static_cast<size_t>(inode_[i])], op, i, state.lost);
    }
  }
  Tree tree;
  for (const auto& [name, node] : names) {
    if (durable_(name) != durable_part) continue;
    if (node == kFolder) tree[name] = std::nullopt;
    else tree[name] = contents[static_cast<size_t>(node)];
  }
  return tree;
}

// A write of 100 bytes at 4096 ends in " [4096, +100)". Regression cases are matched against parts
// of this text, so a new wording can make them go unfound.
std::string CrashModel::Describe(size_t i) const {
  const RecordedOp& op = ops_[i];
  std::string text = std::string(OpName(op.kind)) + " " + op.path;
  if (!op.path2.empty()) text += " -> " + op.path2;
  if (op.kind == kOpWrite)
    text += " [" + std::to_string(op.offset) + ", +" + std::to_string(op.data.size()) + ")";
  return text;
}

std::set<std::pair<size_t, int64_t>> CrashModel::Closed(std::set<std::pair<size_t, int64_t>> lost,
                                                        const std::vector<size_t>& unsynced) const {
  if (lost.empty()) return lost;
  std::map<int, std::set<int64_t>> frozen;  // inode: pages that lost a write
  std::set<int> cut;                        // inodes that lost a truncation
  // One pass is enough only because unsynced is in recorded order: a loss must be known before the
  // later operations it takes with it are reached.
  for (size_t i : unsynced) {
    const RecordedOp& op = ops_[i];
    const int node = inode_[i];
    if (cut.count(node)) lost.insert({i, -1});
    if (op.kind == kOpTruncate) {
      if (lost.count({i, -1})) cut.insert(node);
      continue;
    }
    const bool whole = lost.count({i, -1}) != 0;
    for (int64_t page = FirstPage(op); page < EndPage(op); ++page) {
      // If operation 3 wrote pages 0 and 1 and lost page 1, then operation 7 on pages 1 and 2
      // loses page 1 too but keeps page 2.
      if (!whole && frozen[node].count(page)) lost.insert({i, page});
      if (whole || lost.count({i, page})) frozen[node].insert(page);
    }
  }
  return lost;
}

// The families, at every point of the recording:
//   prefix             everything made so far reached the disk
//   lost-unsynced      every write not yet synced is lost
//   names-unsynced     the name operations no folder sync covers yet are lost
//   names-and-data     both
//   names-cut          the name operations from one on are lost
//   lost-write         one write not yet synced is lost (with what its
//                      pages take with them), all else reached the disk
//   torn-write         one write not yet synced reached the disk in part
//   lost-file-data     every unsynced write of one file is lost while its
//                      names (a rename over the old file) reached the disk
std::vector<CrashState> CrashModel::States() const {
  using Lost = std::set<std::pair<size_t, int64_t>>;
  std::vector<CrashState> out;
  std::set<std::pair<uint64_t, size_t>> seen;
  std::vector<size_t> unsynced, single;
  auto add = [&](size_t p, size_t names, Lost lost, const char* family, std::string what) {
    CrashState s{p, names, Closed(std::move(lost), unsynced), family, std::move(what)};
    // The same PC files beside another state of the unit are a separate case, hence the durable
    // count in the key. The first family to reach a state gives it its name, so the order of the
    // calls below matters.
    if (!seen.insert({Key(s), durable_before_[s.point]}).second) return;
    out.push_back(std::move(s));
  };
  auto whole = [](const std::vector<size_t>& ops) {
    Lost lost;
    for (size_t i : ops) lost.insert({i, -1});
    return lost;
  };
  for (size_t p = 0; p <= ops_.size(); ++p) {
    const size_t made = names_made_[p], forced = names_forced_[p];
    const std::string at = p == 0 ? std::string("before the run") : "after " + Describe(p - 1);
    unsynced.clear();
    single.clear();
    std::map<int, std::vector<size_t>> by_file;
    for (size_t i = 0; i < p; ++i) {
      // A sync counts once the point lies behind it. A write at 4 synced at 6 is still open at
      // points 5 and 6, and covered at 7.
      if (KindOf(i) != Kind::kData || durable_(ops_[i].path) || inode_[i] < 0 || synced_at_[i] < p) continue;
      unsynced.push_back(i);
      if (stream_(ops_[i].path)) continue;
      single.push_back(i);
      by_file[inode_[i]].push_back(i);
    }
    add(p, made, {}, "prefix", at);
    if (!unsynced.empty()) add(p, made, whole(unsynced), "lost-unsynced", at);
    if (forced < made) {
      add(p, forced, {}, "names-unsynced", at);
      if (!unsynced.empty()) add(p, forced, whole(unsynced), "names-and-data", at);
      // Keeping as many operations as the ordinal makes operation i the first one lost. With
      // forced 2 and made 5 this adds 3 and 4, since 2 and 5 were added above.
      for (size_t i = 0; i < p; ++i)
        if (name_ordinal_[i] != SIZE_MAX && name_ordinal_[i] > forced && name_ordinal_[i] < made)
          add(p, name_ordinal_[i], {}, "names-cut", at + ", lost from " + Describe(i));
    }
    for (size_t u : single) {
      add(p, made, whole({u}), "lost-write", at + ", lost " + Describe(u));
      const RecordedOp& w = ops_[u];
      if (w.kind != kOpWrite || EndPage(w) - FirstPage(w) < 2) continue;
      // the first k pages reached the disk, or only the last
      for (int64_t k = 1; k < EndPage(w) - FirstPage(w); ++k) {
        Lost lost;
        for (int64_t page = FirstPage(w) + k; page < EndPage(w); ++page) lost.insert({u, page});
        add(p, made, std::move(lost), "torn-write", at + ", torn " + Describe(u));
      }
      Lost last;
      for (int64_t page = FirstPage(w); page + 1 < EndPage(w); ++page) last.insert({u, page});
      add(p, made, std::move(last), "torn-write", at + ", torn " + Describe(u));
    }
    // When a single file holds all the unsynced writes, this state would equal lost-unsynced, so
    // it is not tried again.
    if (by_file.size() > 1 || (by_file.size() == 1 && by_file.begin()->second.size() != unsynced.size()))
      for (const auto& [node, list] : by_file)
        add(p, made, whole(list), "lost-file-data", at + ", lost the unsynced data of " + ops_[list.front()].path);
  }
  // the same bytes made by other writes (a rewrite with what was there):
  // one state
  std::vector<CrashState> distinct;
  std::set<std::pair<uint64_t, size_t>> bytes_seen;
  // Building bytes costs more than Key, so it is left to the states that passed the first check.
  std::map<std::pair<int, uint64_t>, uint64_t> memo;
  for (CrashState& s : out)
    if (bytes_seen.insert({BytesKey(s, memo), durable_before_[s.point]}).second) distinct.push_back(std::move(s));
  return distinct;
}

}  // namespace zelfw::crash
