// Where the NAND backup goes: beside a package whose folder can be written,
// else in the state folder by the unit's serial number.
#include "run/nand/backup_location.h"

#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;

using Serial = std::function<std::optional<std::string>()>;

Serial Answer(std::optional<std::string> serial) {
  return [serial] { return serial; };
}

// NandBackupPath for a package folder the caller cannot write. Root writes
// everywhere: then the choice is made in a child process running as an
// unprivileged user.
std::string PathForUnwritablePackage(const fs::path& package, const Serial& serial) {
  fs::permissions(package, fs::perms::owner_read | fs::perms::owner_exec |
                               fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  if (::geteuid() != 0) return NandBackupPath(package, serial);
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const std::string path = NandBackupPath(package, serial);
    const bool written = ::write(fds[1], path.data(), path.size()) == static_cast<ssize_t>(path.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::string path;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) path.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? path : "child failed";
}

class NandBackupLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_STATE_HOME");
    if (old) saved_state_ = old;
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    // reachable and writable for the unprivileged child
    fs::permissions(dir_.path(), fs::perms::all);
    fs::create_directories(dir_ / "package");
  }
  void TearDown() override {
    if (saved_state_) ::setenv("XDG_STATE_HOME", saved_state_->c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
    fs::permissions(dir_ / "package", fs::perms::owner_all);
  }

  TemporaryDirectory dir_;
  std::optional<std::string> saved_state_;
};

TEST_F(NandBackupLocationTest, BesideAWritablePackageWithoutAskingTheSerial) {
  const Serial never = []() -> std::optional<std::string> {
    ADD_FAILURE() << "serial asked for a writable package folder";
    return std::nullopt;
  };
  EXPECT_EQ(NandBackupPath(dir_ / "package", never), (dir_ / "package" / "Nand.bkp").string());
  EXPECT_FALSE(fs::exists(dir_ / "state"));
}

TEST_F(NandBackupLocationTest, InTheStateFolderByTheUnitsSerialWhenThePackageIsReadOnly) {
  const fs::path state = dir_ / "state" / "zelfwupd";
  struct Case {
    std::optional<std::string> serial;
    std::string file;
  };
  const Case cases[] = {
      {"2731ABCDEFGHIJK", "2731ABCDEFGHIJK.Nand.bkp"},
      // no serial, or one that cannot be part of a file name
      {std::nullopt, "Nand.bkp"},
      {"", "Nand.bkp"},
      {"../2731", "Nand.bkp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathForUnwritablePackage(dir_ / "package", Answer(c.serial)), (state / c.file).string())
        << c.serial.value_or("(none)");
  }
  EXPECT_TRUE(fs::is_directory(state)) << "made for the backup";
}

}  // namespace
}  // namespace zelfw::testing
