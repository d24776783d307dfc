#pragma once
// Reads what the preload library recorded (record_ops.h).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/crash_states/record_ops.h"

namespace zelfw::crash {

struct RecordedOp {
  RecordOp kind = kOpWrite;
  uint32_t tid = 0;
  std::string path;   // relative to the recorded folder
  std::string path2;  // rename and link: the new name
  int64_t offset = 0;
  std::string data;  // kOpWrite
};

// Throws std::runtime_error for a recording that is cut or names a path
// outside root.
std::vector<RecordedOp> ReadRecording(const std::filesystem::path& file, const std::filesystem::path& root);

const char* OpName(RecordOp kind);

}  // namespace zelfw::crash
