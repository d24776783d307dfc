#pragma once
// Runs a built program as a user would, without a shell.
#include <filesystem>
#include <string>
#include <vector>

namespace zelfw::testing {

struct Result {
  int status = -1;  // the exit status; -1 when it ended by a signal
  std::string out;
  std::string err;
};

// Runs program with args in cwd; its stdout and stderr go through files
// there (stdout.txt, stderr.txt).
Result RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd);

}  // namespace zelfw::testing
