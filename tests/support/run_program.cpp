/*
 * Forks, sends the child's stdout and stderr to two files, executes the program in cwd and reads
 * the files back once it has ended. With files instead of pipes the parent need not drain output
 * while it waits.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/testing.h"

namespace zelfw::testing {

Result RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd) {
  const std::filesystem::path out = cwd / "stdout.txt";
  const std::filesystem::path err = cwd / "stderr.txt";
  pid_t pid = ::fork();
  if (pid == 0) {
    // Opened before the chdir, so a relative cwd still resolves from the parent's folder.
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(cwd.c_str()) != 0)
      ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A status of 126 or 127 can also come from the child's own set-up or a failed execv.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(out), ReadFileBytes(err)};
}

}  // namespace zelfw::testing
