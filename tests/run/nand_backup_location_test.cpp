// Where the NAND backup goes: in the state folder by the unit's serial
// number, never beside the package (a second unit updated from the same
// package folder would overwrite it), and always as an absolute path.
#include "run/nand/backup_location.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/base/error.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;

class NandBackupLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_STATE_HOME")) saved_state_ = old;
    saved_cwd_ = fs::current_path();
  }
  void TearDown() override {
    if (saved_state_) ::setenv("XDG_STATE_HOME", saved_state_->c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
    fs::current_path(saved_cwd_);
  }

  TemporaryDirectory dir_;
  std::optional<std::string> saved_state_;
  fs::path saved_cwd_;
};

TEST_F(NandBackupLocationTest, OneBackupPerUnitSerialInTheStateFolder) {
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  const fs::path state = dir_ / "state" / "zelfwupd";
  EXPECT_EQ(NandBackupPath("", std::string("2731AAAAAAAAA")), (state / "2731AAAAAAAAA.Nand.bkp").string());
  EXPECT_EQ(NandBackupPath("", std::string("2731BBBBBBBBB")), (state / "2731BBBBBBBBB.Nand.bkp").string());
  EXPECT_EQ(NandBackupPath("", std::nullopt), (state / "Nand.bkp").string());
  // a serial that cannot be part of a file name is refused, never shared
  EXPECT_THROW(NandBackupPath("", std::string("../2731")), Error);
}

TEST_F(NandBackupLocationTest, RelativePlacesAreStoredAbsolute) {
  fs::current_path(dir_.path());
  // a relative state folder and a relative --nand-backup both resolve here
  ::setenv("XDG_STATE_HOME", "state", 1);
  EXPECT_EQ(NandBackupPath("", std::string("2731A")),
            (fs::path(dir_.path()) / "state" / "zelfwupd" / "2731A.Nand.bkp").string());
  EXPECT_EQ(NandBackupPath("keep/../my.bkp", std::string("2731A")), (fs::path(dir_.path()) / "my.bkp").string());
  EXPECT_EQ(NandBackupPath("/abs/N.bkp", std::nullopt), "/abs/N.bkp");
}

}  // namespace
}  // namespace zelfw::testing
