#include "tools/crash_states/crash_model.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

namespace zelfw::crash {
namespace {

constexpr int kFolder = -2;
constexpr int64_t kPage = 4096;

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool Deleted(const std::string& path) { return path.ends_with(" (deleted)"); }

// A rename of a folder moves every name below it.
void MoveNames(std::map<std::string, int>& names, const std::string& from, const std::string& to) {
  auto it = names.find(from);
  if (it == names.end()) return;
  const int node = it->second;
  names.erase(it);
  if (node == kFolder) {
    const std::string prefix = from + "/";
    std::vector<std::pair<std::string, int>> below;
    for (auto b = names.lower_bound(prefix); b != names.end() && b->first.starts_with(prefix);)
      below.emplace_back(to + "/" + b->first.substr(prefix.size()), b->second), b = names.erase(b);
    for (auto& [name, n] : below) names[name] = n;
  }
  names[to] = node;
}

void ApplyName(std::map<std::string, int>& names, const RecordedOp& op, int created) {
  switch (op.kind) {
    case kOpCreate: names[op.path] = created; break;
    case kOpRename: MoveNames(names, op.path, op.path2); break;
    case kOpLink:
      if (auto it = names.find(op.path); it != names.end()) names[op.path2] = it->second;
      break;
    case kOpUnlink:
    case kOpRemoveFolder: names.erase(op.path); break;
    case kOpMakeFolder: names[op.path] = kFolder; break;
    default: break;
  }
}

void ApplyData(std::string& bytes, const RecordedOp& op, int64_t from, int64_t to) {
  if (op.kind == kOpTruncate) {
    bytes.resize(static_cast<size_t>(op.offset), '\0');
    return;
  }
  const int64_t start = std::max(from, op.offset);
  const int64_t end = std::min(to, op.offset + static_cast<int64_t>(op.data.size()));
  if (end <= start) return;
  if (bytes.size() < static_cast<size_t>(end)) bytes.resize(static_cast<size_t>(end), '\0');
  bytes.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), op.data,
                static_cast<size_t>(start - op.offset), static_cast<size_t>(end - start));
}

uint64_t Fnv(const Tree& tree) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::string_view s) {
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h = (h ^ 0xff) * 1099511628211ull;
  };
  for (const auto& [name, bytes] : tree) {
    mix(name);
    mix(bytes ? *bytes : std::string_view("<folder>"));
  }
  return h;
}

}  // namespace

CrashModel::CrashModel(Tree initial, std::vector<RecordedOp> ops, std::function<bool(const std::string&)> durable,
                       std::function<bool(const std::string&)> stream)
    : initial_(std::move(initial)), ops_(std::move(ops)), durable_(std::move(durable)), stream_(std::move(stream)) {
  std::map<std::string, int> names;
  for (const auto& [name, bytes] : initial_) {
    if (bytes) initial_inodes_[name] = names[name] = inode_count_++;
    else names[name] = kFolder;
  }
  const size_t n = ops_.size();
  inode_.assign(n, -1);
  created_inode_.assign(n, -1);
  name_ordinal_.assign(n, SIZE_MAX);
  synced_at_.assign(n, SIZE_MAX);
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
          name_ordinal_[i] = made++;
          last_in_folder[Parent(op.path)] = made;
          if (!op.path2.empty()) last_in_folder[Parent(op.path2)] = made;
        }
        break;
      }
      case Kind::kData: {
        if (Deleted(op.path)) break;
        auto it = names.find(op.path);
        if (it == names.end() || it->second == kFolder) {
          if (!durable_op) throw std::runtime_error("a write to a file never seen created: " + op.path);
          // a file the unit's side opened where no preload reaches
          created_inode_[i] = inode_count_++;
          it = names.insert_or_assign(op.path, created_inode_[i]).first;
        }
        inode_[i] = it->second;
        if (!durable_op) pending[inode_[i]].push_back(i);
        break;
      }
      case Kind::kSync: {
        if (op.kind == kOpSyncAll) {
          for (auto& [node, list] : pending)
            for (size_t d : list) synced_at_[d] = i;
          pending.clear();
          forced = made;
        } else if (op.kind == kOpSyncFolder) {
          if (auto it = last_in_folder.find(op.path); it != last_in_folder.end()) forced = std::max(forced, it->second);
        } else if (auto it = names.find(op.path); it != names.end() && it->second != kFolder) {
          inode_[i] = it->second;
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

Tree CrashModel::Build(const CrashState& state, bool durable_part) const {
  std::map<std::string, int> names;
  std::vector<std::string> contents(static_cast<size_t>(inode_count_));
  for (const auto& [name, bytes] : initial_) {
    names[name] = bytes ? initial_inodes_.at(name) : kFolder;
    if (bytes) contents[static_cast<size_t>(initial_inodes_.at(name))] = *bytes;
  }
  std::vector<bool> lost(state.point, false);
  for (size_t l : state.lost)
    if (l < state.point) lost[l] = true;
  for (size_t i = 0; i < state.point; ++i) {
    const RecordedOp& op = ops_[i];
    const bool durable_op = durable_(op.path);
    if (durable_op != durable_part) continue;
    const Kind kind = KindOf(i);
    if (kind == Kind::kName && (durable_op || name_ordinal_[i] < state.names_kept)) {
      ApplyName(names, op, created_inode_[i]);
    } else if (kind == Kind::kData && inode_[i] >= 0 && !lost[i]) {
      if (created_inode_[i] >= 0) names[op.path] = created_inode_[i];
      const bool torn = state.torn && *state.torn == i;
      ApplyData(contents[static_cast<size_t>(inode_[i])], op, torn ? state.torn_from : INT64_MIN,
                torn ? state.torn_to : INT64_MAX);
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

std::string CrashModel::Describe(size_t i) const {
  const RecordedOp& op = ops_[i];
  std::string text = std::string(OpName(op.kind)) + " " + op.path;
  if (!op.path2.empty()) text += " -> " + op.path2;
  if (op.kind == kOpWrite)
    text += " [" + std::to_string(op.offset) + ", +" + std::to_string(op.data.size()) + ")";
  return text;
}

// The families, at every point of the recording:
//   prefix             everything made so far reached the disk
//   lost-unsynced      every write not yet synced is lost
//   names-unsynced     the name operations no folder sync covers yet are lost
//   names-and-data     both
//   names-cut          the name operations from one on are lost
//   lost-write         one write not yet synced is lost, all else reached the disk
//   torn-write         one write not yet synced reached the disk in part
//   lost-file-data     every unsynced write of one file is lost while its
//                      names (a rename over the old file) reached the disk
std::vector<CrashState> CrashModel::States() const {
  std::vector<CrashState> out;
  std::set<std::pair<uint64_t, size_t>> seen;
  auto add = [&](CrashState s) {
    if (!seen.insert({Fnv(Build(s, false)), durable_before_[s.point]}).second) return;
    out.push_back(std::move(s));
  };
  for (size_t p = 0; p <= ops_.size(); ++p) {
    const size_t made = names_made_[p], forced = names_forced_[p];
    const std::string at = p == 0 ? std::string("before the run") : "after " + Describe(p - 1);
    std::vector<size_t> unsynced, single;
    std::map<int, std::vector<size_t>> by_file;
    for (size_t i = 0; i < p; ++i) {
      if (KindOf(i) != Kind::kData || durable_(ops_[i].path) || inode_[i] < 0 || synced_at_[i] < p) continue;
      unsynced.push_back(i);
      if (stream_(ops_[i].path)) continue;
      single.push_back(i);
      by_file[inode_[i]].push_back(i);
    }
    add({p, made, {}, {}, 0, 0, "prefix", at});
    if (!unsynced.empty()) add({p, made, unsynced, {}, 0, 0, "lost-unsynced", at});
    if (forced < made) {
      add({p, forced, {}, {}, 0, 0, "names-unsynced", at});
      if (!unsynced.empty()) add({p, forced, unsynced, {}, 0, 0, "names-and-data", at});
      for (size_t i = 0; i < p; ++i)
        if (name_ordinal_[i] != SIZE_MAX && name_ordinal_[i] > forced && name_ordinal_[i] < made)
          add({p, name_ordinal_[i], {}, {}, 0, 0, "names-cut", at + ", lost from " + Describe(i)});
    }
    for (size_t u : single) {
      add({p, made, {u}, {}, 0, 0, "lost-write", at + ", lost " + Describe(u)});
      const RecordedOp& w = ops_[u];
      if (w.kind != kOpWrite) continue;
      const int64_t end = w.offset + static_cast<int64_t>(w.data.size());
      int64_t last = w.offset;
      for (int64_t b = (w.offset / kPage + 1) * kPage; b < end; b += kPage) {
        add({p, made, {}, u, w.offset, b, "torn-write", at + ", torn " + Describe(u)});
        last = b;
      }
      if (last > w.offset) add({p, made, {}, u, last, end, "torn-write", at + ", torn " + Describe(u)});
    }
    if (by_file.size() > 1 || (by_file.size() == 1 && by_file.begin()->second.size() != unsynced.size()))
      for (const auto& [node, list] : by_file)
        add({p, made, list, {}, 0, 0, "lost-file-data", at + ", lost the unsynced data of " + ops_[list.front()].path});
  }
  return out;
}

}  // namespace zelfw::crash
