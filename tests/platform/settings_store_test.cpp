/*
 * Exercises a registry-like store that keeps keys and typed values in an INI-style text file,
 * along with the choice of that file and the lookup of one setting with a default. The fixture
 * tests either write through the store and compare the exact file text, or write text by hand and
 * query it, which pins down both directions of the format. The remaining tests pick the file
 * through environment variables. Those belong to the whole process, so each change is undone when
 * its scope ends.
 */
#include "platform/settings/settings_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/testing.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

// Ends in a backslash while the expected section headers do not, so its uses also check that a
// trailing separator is ignored.
constexpr std::string_view kProductKey = "SOFTWARE\\Dunvarro\\Wayloft Manager\\";

// Sets an environment variable for one scope (nullptr unsets it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before Set() runs, because changing the variable may invalidate the pointer from
    // getenv.
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    Set(value);
  }
  // An unset variable is unset again rather than left empty.
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const char* value) {
    if (value != nullptr) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

class SettingsStoreTest : public ::testing::Test {
 protected:
  fs::path File() const { return dir_ / "cfg" / "registry.ini"; }
  std::string Text() const { return testing::ReadFileBytes(File()); }

  // Must stay declared before store_, whose initializer calls File() and so reads dir_.
  testing::TemporaryDirectory dir_;
  SettingsStore store_{File()};
};

TEST_F(SettingsStoreTest, ValuesOfEveryTypeRoundTripThroughTheFile) {
  RegistryValue expand{RegistryType::kExpandString, "$HOME/maps", 0, {}};
  RegistryValue qword{RegistryType::kQword, {}, 0x1122334455667788, {}};
  // The explicit length is needed because the first byte is zero and would otherwise end the text
  // at once.
  RegistryValue binary{RegistryType::kBinary, {}, 0, std::string("\x00\xff\x20", 3)};
  const RegistryValue values[] = {RegistryValue::String("  C:\\Maps\\ \"x\"  "),
                                  RegistryValue::String(""),
                                  RegistryValue::Dword(0xdeadbeef),
                                  expand,
                                  qword,
                                  binary};
  for (const RegistryValue& v : values) {
    // Each value replaces the last under the same name, so the file later holds only the binary
    // one.
    ASSERT_TRUE(store_.SetValue(kProductKey, "V", v));
    EXPECT_EQ(store_.QueryValue(kProductKey, "v"), v) << Text();
  }
  ASSERT_TRUE(store_.SetValue("K", "S", RegistryValue::String("text")));
  ASSERT_TRUE(store_.SetValue("K", "D", RegistryValue::Dword(31)));
  EXPECT_EQ(Text(),
            "[SOFTWARE\\Dunvarro\\Wayloft Manager]\r\nV=hex:00,ff,20\r\n"
            "[K]\r\nS=\"text\"\r\nD=dword:0000001f\r\n");
}

TEST_F(SettingsStoreTest, OnlyAPlainStringCountsAsString) {
  // Lower-case key, bare line feeds and unquoted text stand for a file edited by hand.
  testing::WriteFileBytes(File(),
                          "[software\\dunvarro\\wayloft manager]\n"
                          "MyGPS=/home/me/Wayloft\n"
                          "Quoted=\"/srv/maps\"\n"
                          "Expand=expand:\"/x\"\n"
                          "Number=dword:00000001\n"
                          "Damaged=dword:zz\n");
  EXPECT_EQ(store_.QueryStringValue(kProductKey, "mygps"), "/home/me/Wayloft");
  EXPECT_EQ(store_.QueryStringValue("SOFTWARE\\Dunvarro\\Wayloft Manager", "Quoted"), "/srv/maps");
  EXPECT_EQ(store_.QueryStringValue(kProductKey, "Expand"), std::nullopt);
  EXPECT_EQ(store_.QueryStringValue(kProductKey, "Number"), std::nullopt);
  EXPECT_EQ(store_.QueryStringValue(kProductKey, "Damaged"), std::nullopt);
  // A malformed number yields no value at all, not zero.
  EXPECT_EQ(store_.QueryValue(kProductKey, "Damaged"), std::nullopt);
  EXPECT_EQ(store_.QueryStringValue(kProductKey, "Missing"), std::nullopt);
  EXPECT_EQ(store_.QueryStringValue("SOFTWARE\\Other", "MyGPS"), std::nullopt);
}

TEST_F(SettingsStoreTest, StringLongerThanTheBufferCountsAsMissing) {
  // 260 characters and the terminator fill 522 bytes exactly
  ASSERT_TRUE(store_.SetValue(kProductKey, "Fits", RegistryValue::String(std::string(260, 'a'))));
  // 261 characters and the terminator take 262 * 2 = 524 bytes, two over the limit.
  ASSERT_TRUE(store_.SetValue(kProductKey, "Long", RegistryValue::String(std::string(261, 'a'))));
  EXPECT_TRUE(store_.QueryStringValue(kProductKey, "Fits", 522));
  EXPECT_FALSE(store_.QueryStringValue(kProductKey, "Long", 522));
  EXPECT_TRUE(store_.QueryStringValue(kProductKey, "Long"));
}

TEST_F(SettingsStoreTest, CreateKeyLeavesAnEmptyKeyAndTouchesNoExistingOne) {
  ASSERT_TRUE(store_.CreateKey(kProductKey));
  EXPECT_EQ(Text(), "[SOFTWARE\\Dunvarro\\Wayloft Manager]\r\n");
  // A rewrite would show in the letter case, the line ending or the missing final newline.
  testing::WriteFileBytes(File(), "[software\\dunvarro\\wayloft manager]\nx=1");
  ASSERT_TRUE(store_.CreateKey(kProductKey));
  EXPECT_EQ(Text(), "[software\\dunvarro\\wayloft manager]\nx=1");
}

TEST_F(SettingsStoreTest, DeleteValueAndKey) {
  ASSERT_TRUE(store_.SetValue("A", "x", RegistryValue::Dword(1)));
  ASSERT_TRUE(store_.SetValue("A", "y", RegistryValue::Dword(2)));
  ASSERT_TRUE(store_.SetValue("B", "z", RegistryValue::Dword(3)));
  ASSERT_TRUE(store_.DeleteValue("A", "X"));
  EXPECT_EQ(store_.QueryValue("A", "x"), std::nullopt);
  EXPECT_TRUE(store_.QueryValue("A", "y"));
  // Matches A despite case and backslash, and takes the remaining y with it.
  ASSERT_TRUE(store_.DeleteKey("a\\"));
  EXPECT_EQ(Text(), "[B]\r\nz=dword:00000003\r\n");
}

TEST_F(SettingsStoreTest, TextWithLineBreakIsRefused) {
  std::string error;
  // Written raw, this text would start a new section [B] in the file.
  EXPECT_FALSE(store_.SetValue("A", "x", RegistryValue::String("a\n[B]"), &error));
  EXPECT_FALSE(error.empty());
}

TEST(SettingsPathTest, EnvironmentChoosesTheFile) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv explicit_path("ZELFW_SETTINGS", "/tmp/x/reg.ini");
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(DefaultSettingsPath(), "/tmp/x/reg.ini");
  }
  // Unset for the rest of the test, since a value from the caller's environment would win over the
  // other two.
  ScopedEnv explicit_path("ZELFW_SETTINGS", nullptr);
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(DefaultSettingsPath(), "/cfg/zelfwupd/registry.ini");
  }
  {
    // A relative XDG_CONFIG_HOME is ignored and HOME decides.
    ScopedEnv config("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(DefaultSettingsPath(), "/home/someone/.config/zelfwupd/registry.ini");
  }
}

TEST(GetSettingTest, ReadsTheProgramsOwnKeyWithDefault) {
  testing::TemporaryDirectory dir;
  ScopedEnv path("ZELFW_SETTINGS", (dir / "registry.ini").c_str());
  EXPECT_EQ(GetSetting(kSettingWebAddress, "https://example.invalid/"), "https://example.invalid/");
  // Created after the variable is set, so that it opens the same file as GetSetting().
  SettingsStore store;
  ASSERT_TRUE(store.SetValue(kOwnSettingsKey, kSettingWebAddress,
                             RegistryValue::String("https://maker.example/")));
  ASSERT_TRUE(store.SetValue(kOwnSettingsKey, kSettingUsbVendorId, RegistryValue::Dword(1)));
  EXPECT_EQ(GetSetting(kSettingWebAddress, "x"), "https://maker.example/");
  // A number does not count as a string, so the default comes back.
  EXPECT_EQ(GetSetting(kSettingUsbVendorId, "1a2b"), "1a2b");
}

}  // namespace
}  // namespace zelfw
