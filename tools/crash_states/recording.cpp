/*
 * Loads the whole recording into memory and walks it once, turning each header and the bytes
 * behind it into one operation, in file order. Paths are cut down to the recorded folder on the
 * way, and the first bad record ends the read with an exception, so no partial list is returned.
 */
#include "tools/crash_states/recording.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelfw::crash {

namespace {

std::string Relative(const std::string& path, const std::string& root) {
  if (path == root) return "";
  // The slash is part of the match: with root "/w/unit", "/w/unit/a" gives "a", while "/w/unit2/a"
  // throws. A root ending in a slash would match no ordinary path below it.
  if (path.compare(0, root.size() + 1, root + "/") != 0)
    throw std::runtime_error("recorded path outside the recorded folder: " + path);
  return path.substr(root.size() + 1);
}

}  // namespace

std::vector<RecordedOp> ReadRecording(const std::filesystem::path& file, const std::filesystem::path& root) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("no recording at " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  const std::string base = root.string();
  std::vector<RecordedOp> ops;
  size_t at = 0;
  while (at < bytes.size()) {
    RecordHeader h;
    if (bytes.size() - at < sizeof h) throw std::runtime_error("recording cut in a header");
    std::memcpy(&h, bytes.data() + at, sizeof h);
    at += sizeof h;
    const uint64_t data = h.op == kOpWrite ? h.size : 0;
    // The position in the message is already past the header, not at the record's start.
    if (h.magic != kRecordMagic || bytes.size() - at < uint64_t{h.path_len} + h.path2_len + data)
      throw std::runtime_error("recording damaged at byte " + std::to_string(at));
    RecordedOp op;
    op.kind = static_cast<RecordOp>(h.op);
    op.tid = h.tid;
    op.offset = h.offset;
    op.path = Relative(bytes.substr(at, h.path_len), base);
    at += h.path_len;
    if (h.path2_len) op.path2 = Relative(bytes.substr(at, h.path2_len), base);
    at += h.path2_len;
    op.data = bytes.substr(at, data);
    at += data;
    ops.push_back(std::move(op));
  }
  return ops;
}

const char* OpName(RecordOp kind) {
  switch (kind) {
    case kOpCreate: return "create";
    case kOpTruncate: return "truncate";
    case kOpWrite: return "write";
    case kOpSync: return "fsync";
    case kOpSyncFolder: return "fsync-folder";
    case kOpSyncAll: return "sync";
    case kOpSyncRange: return "sync_file_range";
    case kOpRename: return "rename";
    case kOpLink: return "link";
    case kOpUnlink: return "unlink";
    case kOpMakeFolder: return "mkdir";
    case kOpRemoveFolder: return "rmdir";
    case kOpCopyIn: return "moved-in";
  }
  // Reached for a value outside the enum, since ReadRecording casts the recorded number unchecked.
  return "?";
}

}  // namespace zelfw::crash
