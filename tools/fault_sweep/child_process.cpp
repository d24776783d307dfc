/*
 * Spawns a child with its three standard streams redirected, then blocks the calling thread until
 * that child has been reaped. Spawn turns the strings into the arrays posix_spawn wants and hands
 * back a pid; RunChild waits on that pid, kills it at the deadline and decodes the wait status. No
 * state is shared between calls.
 */
#include "tools/fault_sweep/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace zelfw::sweep {
namespace {

// The pointers borrow from strings, which must outlive the result unchanged. The closing null
// marks the end, as exec has no count.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// posix_spawn, unlike fork, is safe while other threads run other children.
pid_t Spawn(const std::filesystem::path& program, const std::vector<std::string>& argv,
            const std::vector<std::string>& env, const std::filesystem::path& cwd,
            const std::filesystem::path& out, const std::filesystem::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in order: relative out and err paths were opened from the caller's folder,
  // while a relative program path is looked up from cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> a = Pointers(argv);
  std::vector<char*> e = Pointers(env);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, so errno is not consulted.
  if (rc != 0) throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::filesystem::path& cwd,
                     const std::filesystem::path& out, const std::filesystem::path& err,
                     std::chrono::milliseconds timeout) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = Spawn(program, argv, env, cwd, out, err);

  ChildResult result;
  // a process descriptor turns "wait with a deadline" into one poll
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // The descriptor turns readable when the child ends, but the poll does not reap it.
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    // Zero means the time ran out. The child is not yet reaped, so its pid cannot have passed to
    // another process before the kill.
    if (ready == 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
    }
  }
  // A killed child is reaped here too, or it would stay a zombie.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Our own SIGKILL is not reported as a signal: exit_status stays -1 and signal 0.
  if (result.timed_out) return result;
  // At most one of the two applies: exit(6) gives exit_status 6 and signal 0, death by SIGSEGV
  // gives -1 and 11.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace zelfw::sweep
