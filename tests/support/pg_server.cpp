/*
 * Builds a throwaway PostgreSQL cluster and runs its server for a test. The constructor finds the
 * binaries, prepares the folder, then runs initdb and Start(); a step that fails leaves its
 * message in why_ and ok_ false. Server commands go through RunAsServerUser, which forks and
 * waits, while Scalar is a libpq client that connects through Url().
 */
#include "tests/support/pg_server.h"

#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;

// With no TCP listener the number only names the socket file, so servers in different folders
// don't collide.
constexpr const char* kPort = "54329";

fs::path ServerBinaries() {
  std::error_code ec;
  // Newest first: with 13 and 15 both installed, 15 is taken.
  for (const char* version : {"17", "16", "15", "14", "13"}) {
    const fs::path bin = fs::path("/usr/lib/postgresql") / version / "bin";
    if (fs::exists(bin / "pg_ctl", ec) && fs::exists(bin / "initdb", ec)) return bin;
  }
  return {};
}

}  // namespace

PgServer::PgServer(const fs::path& folder) : bin_(ServerBinaries()), folder_(folder / "pg"), data_(folder_ / "data") {
  if (bin_.empty()) {
    why_ = "no PostgreSQL server binaries in /usr/lib/postgresql/*/bin";
    return;
  }
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (::geteuid() == 0) {
    const passwd* user = ::getpwnam("postgres");
    if (!user) {
      why_ = "no postgres user to run the server as";
      return;
    }
    // the server's user must reach its folder
    for (fs::path p = folder_; p != p.root_path(); p = p.parent_path()) {
      // Given /tmp/x, /tmp/x/pg changes owner, /tmp/x becomes 0755 so that the other user can pass
      // through it, and /tmp is left alone.
      if (p == folder_) {
        if (::chown(p.c_str(), user->pw_uid, user->pw_gid) != 0) break;
      } else {
        ::chmod(p.c_str(), 0755);
        if (p == folder) break;
      }
    }
  }
  // The || runs Start() only after initdb has succeeded, as pg_ctl needs the data folder.
  if (!RunAsServerUser({(bin_ / "initdb").string(), "-D", data_.string(), "-U", "zelfw", "-A", "trust",
                        "--no-sync", "-E", "UTF8", "--locale=C"},
                       "initdb") ||
      !Start())
    return;
  ok_ = true;
}

PgServer::~PgServer() {
  if (running_) Stop();
}

bool PgServer::RunAsServerUser(const std::vector<std::string>& args, const std::string& tag) {
  const fs::path out = folder_ / (tag + ".log");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    if (::geteuid() == 0) {
      const passwd* user = ::getpwnam("postgres");
      // Groups go before the uid: after setuid the process has no right left to change them.
      if (!user || ::initgroups("postgres", user->pw_gid) != 0 || ::setgid(user->pw_gid) != 0 ||
          ::setuid(user->pw_uid) != 0)
        ::_exit(126);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // 126 (user not switched) and 127 (program not run) end up in why_ like any other nonzero status
  // or a signal.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  why_ = tag + " failed: " + ReadFileBytes(out);
  return false;
}

bool PgServer::Start() {
  // a socket in the cluster's folder only: the server listens on no network
  const std::string options = std::string("-c listen_addresses='' -c fsync=off -p ") + kPort + " -k " + folder_.string();
  // With -w pg_ctl returns once the server is ready, or fails after 60 seconds, so a caller may
  // connect right after true.
  running_ = RunAsServerUser({(bin_ / "pg_ctl").string(), "-D", data_.string(), "-o", options, "-l",
                              (folder_ / "server.log").string(), "-w", "-t", "60", "start"},
                             "start");
  return running_;
}

bool PgServer::Stop() {
  const bool stopped =
      RunAsServerUser({(bin_ / "pg_ctl").string(), "-D", data_.string(), "-m", "fast", "-w", "stop"}, "stop");
  // After a failed stop running_ stays true, and the destructor tries once more.
  if (stopped) running_ = false;
  return stopped;
}

std::string PgServer::Url() const {
  // libpq takes a host that starts with a slash as the socket's folder.
  return "postgresql:///postgres?host=" + folder_.string() + "&port=" + kPort + "&user=zelfw";
}

std::string PgServer::Scalar(const std::string& sql) const {
  PGconn* c = PQconnectdb(Url().c_str());
  std::string value;
  if (PQstatus(c) == CONNECTION_OK) {
    PGresult* r = PQexec(c, sql.c_str());
    // An SQL NULL also comes back as "".
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
    PQclear(r);
  }
  // Needed after a failed connection too, since PQconnectdb allocates the object either way.
  PQfinish(c);
  return value;
}

}  // namespace zelfw::testing
