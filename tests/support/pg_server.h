#pragma once
// A PostgreSQL server of the test's own: Debian's server binaries, a
// cluster made in a temporary folder and listening only on a socket in
// that folder (no network), stopped when the object goes. Run as the
// "postgres" user when the tests run as root, since the server refuses root.
#include <filesystem>
#include <string>
#include <vector>

namespace zelfw::testing {

class PgServer {
 public:
  // Makes the cluster in folder and starts the server. ok() is false (with
  // why()) when Debian's server is not installed or does not start.
  explicit PgServer(const std::filesystem::path& folder);
  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // A libpq URL for the server's "postgres" database, user "zelfw", no password.
  std::string Url() const;
  bool Stop();
  bool Start();
  // The first column of the first row of sql, or "" when it fails.
  std::string Scalar(const std::string& sql) const;

 private:
  bool RunAsServerUser(const std::vector<std::string>& args, const std::string& tag);

  std::filesystem::path bin_;
  std::filesystem::path folder_;
  std::filesystem::path data_;
  bool ok_ = false;
  bool running_ = false;
  std::string why_;
};

}  // namespace zelfw::testing
