// Which keys are trusted: only those nobody but root and the user can
// change, read from regular files of at most a key file's size. A key
// another user could have put there or changed is listed with the reason,
// never trusted; a huge file or a pipe never holds the run up.
#include "package/signing/trusted_keys.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "platform/base/undo_guard.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "tests/support/test_keys.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class TrustedKeysTest : public ::testing::Test {
 protected:
  TrustedKeysTest() {
    // the system folders of the test's own (where the build has the hook), none of the machine's
    ::setenv("ZELFW_SYSTEM_ROOT", (dir_ / "sys").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    LoadLanguageLibraries(BinDir(), 0x0409);
    key_ = MakeEd25519KeyPair(dir_ / "made", "maker").public_pem;
    fs::create_directories(keys_);
  }
  ~TrustedKeysTest() override {
    ::unsetenv("ZELFW_SYSTEM_ROOT");
    ::unsetenv("XDG_CONFIG_HOME");
    FreeLanguageLibraries();
  }

  fs::path Add(const std::string& name, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write |
                                                             fs::perms::group_read | fs::perms::others_read) {
    fs::copy_file(key_, keys_ / name);
    fs::permissions(keys_ / name, perms, fs::perm_options::replace);
    return keys_ / name;
  }
  // How LoadTrustedKeys took the file: "trusted", or why it did not.
  static std::string Verdict(const TrustedKeys& keys, const fs::path& file) {
    for (const TrustedKey& k : keys.keys)
      if (k.path == file) return "trusted";
    for (const UnusableKeyFile& u : keys.unusable)
      if (u.path == file) return u.why;
    return "not listed";
  }

  TemporaryDirectory dir_;
  fs::path key_;
  fs::path keys_ = dir_ / "config" / "zelfwupd" / "keys";
};

TEST_F(TrustedKeysTest, AKeyFileOthersCouldChangeOrThatIsNoPlainKeyFileIsNotTrusted) {
  const std::string open_to_others = LoadLanguageString(text_id::kKeyOpenToOthers);
  const fs::path good = Add("good.pem");
  const fs::path open = Add("open.pem", fs::perms::all);
  const fs::path group = Add("group.pem", fs::perms::owner_read | fs::perms::group_write);
  fs::create_symlink(good, keys_ / "link.pem");
  // a gibibyte of nothing: measured, never read through (a read took most of a minute)
  {
    WriteFileBytes(keys_ / "huge.pem", "");
    fs::resize_file(keys_ / "huge.pem", uintmax_t{1} << 30);
  }
  ASSERT_EQ(::mkfifo((keys_ / "pipe.pem").c_str(), 0644), 0);

  const TrustedKeys keys = LoadTrustedKeys();

  EXPECT_EQ(Verdict(keys, good), "trusted");
  EXPECT_EQ(Verdict(keys, open), open_to_others);
  EXPECT_EQ(Verdict(keys, group), open_to_others);
  EXPECT_THAT(Verdict(keys, keys_ / "link.pem"), HasSubstr("is not a regular file"));
  EXPECT_THAT(Verdict(keys, keys_ / "huge.pem"), HasSubstr("is larger than a key file can be"));
  EXPECT_EQ(Verdict(keys, keys_ / "pipe.pem"), "not listed");
}

TEST_F(TrustedKeysTest, AKeyOfAnotherUserIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const fs::path theirs = Add("theirs.pem");
  ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);

  EXPECT_EQ(Verdict(LoadTrustedKeys(), theirs), LoadLanguageString(text_id::kKeyOtherOwner));
}

// Whoever may write to the key folder, or to a folder above it, may put a
// key in or swap one: none of its keys is trusted. A sticky folder such as
// /tmp keeps others from replacing what is in it and is no reason.
TEST_F(TrustedKeysTest, KeysInAFolderOthersMayWriteToAreNotTrusted) {
  const fs::path good = Add("good.pem");
  const std::string open_to_others = LoadLanguageString(text_id::kKeyOpenToOthers);
  struct Case {
    const char* what;
    fs::path folder;
    fs::perms perms;
    std::string verdict;
  };
  const Case cases[] = {
      {"the key folder open to all", keys_, fs::perms::all, open_to_others},
      {"a folder above it open to the group", dir_ / "config", fs::perms::owner_all | fs::perms::group_all,
       open_to_others},
      {"a sticky folder above it", dir_ / "config", fs::perms::all | fs::perms::sticky_bit, "trusted"},
  };
  for (const Case& c : cases) {
    const fs::perms before = fs::status(c.folder).permissions();
    fs::permissions(c.folder, c.perms, fs::perm_options::replace);
    EXPECT_EQ(Verdict(LoadTrustedKeys(), good), c.verdict) << c.what;
    fs::permissions(c.folder, before, fs::perm_options::replace);
  }
}

}  // namespace
}  // namespace zelfw::testing
