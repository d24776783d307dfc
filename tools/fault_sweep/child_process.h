#pragma once
// Runs a program to its end or to a deadline, its output kept in files.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zelfw::sweep {

struct ChildResult {
  bool timed_out = false;
  int exit_status = -1;  // -1 when it did not exit on its own
  int signal = 0;        // the signal that ended it, 0 if none
};

// Starts program with args and exactly env (NAME=VALUE) in cwd, stdin from
// /dev/null, stdout and stderr into the given files. Kills it when it runs
// past timeout. Throws std::runtime_error when it cannot be started.
ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::filesystem::path& cwd,
                     const std::filesystem::path& out, const std::filesystem::path& err,
                     std::chrono::milliseconds timeout);

}  // namespace zelfw::sweep
