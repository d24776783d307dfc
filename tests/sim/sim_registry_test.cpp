// The unit's registry through the link: Win32 results, the shell's answer
// to "Mode" = 1, and how the values reach registry.ini.
#include "platform/base/clock.h"
#include "platform/base/error.h"
#include "sim/sim_bytes.h"
#include "sim/sim_errors.h"
#include "sim/sim_registry.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw::sim::testing {
namespace {

using zelfw::testing::ReadFileBytes;
using zelfw::testing::SimUnitTest;
using zelfw::testing::WriteFileBytes;

// Exercises the registry calls, which return their error code directly instead of leaving it to
// GetLastError. The fixture helpers open the shell's key and set or read its values; reading
// "Mode" is what moves the shell towards its answer, so the number of reads matters. Values are
// held in memory and reach registry.ini at intervals or on close, from where a reopened unit loads
// them. The last test calls the text parser and formatter without a unit.
constexpr const char* kShell = "Software\\Dunvarro\\zelToolBar";

class SimRegistryTest : public SimUnitTest {
 protected:
  // Uses EXPECT_EQ because the ASSERT macros cannot be used in a function that returns a value.
  RegKey OpenShell() {
    RegKey key = 0;
    EXPECT_EQ(api().RegOpenKeyExW(kHKeyLocalMachine, kShell, &key), 0);
    return key;
  }
  void SetDword(RegKey key, const char* name, uint32_t value) {
    const RegValue v = DwordValue(value);
    ASSERT_EQ(api().RegSetValueExW(key, name, kRegDword, v.data.data(), 4), 0);
  }
  uint32_t Dword(RegKey key, const char* name) {
    uint8_t data[4] = {};
    // The size goes in as the capacity of the buffer and comes back as the size of the value.
    uint32_t type = 0, size = 4;
    EXPECT_EQ(api().RegQueryValueExW(key, name, &type, data, &size), 0) << name;
    EXPECT_EQ(type, kRegDword);
    return LoadLe32(data);
  }
  std::vector<uint32_t> ModeReads(RegKey key, int count) {
    std::vector<uint32_t> modes;
    for (int i = 0; i < count; ++i) modes.push_back(Dword(key, "Mode"));
    return modes;
  }
};

TEST_F(SimRegistryTest, QueriesFollowTheWin32Contract) {
  OpenUnit();
  RegKey key = 0;
  EXPECT_EQ(api().RegOpenKeyExW(kHKeyLocalMachine, "software\\DUNVARRO\\zeltoolbar", &key), 0);
  EXPECT_EQ(api().RegOpenKeyExW(kHKeyLocalMachine, "Software\\Nobody", &key), long{kErrorFileNotFound});
  // This number was not handed out by an open call, so the parent is refused before the subkey
  // matters.
  EXPECT_EQ(api().RegOpenKeyExW(0x1234, "x", &key), long{kErrorInvalidHandle});

  RegKey software = 0, shell = 0;
  ASSERT_EQ(api().RegOpenKeyExW(kHKeyLocalMachine, "Software", &software), 0);
  // A path relative to an open key leads to the same place as the full path in kShell.
  ASSERT_EQ(api().RegOpenKeyExW(software, "Dunvarro\\zelToolBar", &shell), 0);
  EXPECT_EQ(Dword(shell, "MODE"), 0u);

  uint32_t size = 0, type = 0;
  // A null buffer asks for the size alone and counts as success.
  EXPECT_EQ(api().RegQueryValueExW(shell, "Mode", &type, nullptr, &size), 0);
  EXPECT_EQ(size, 4u);
  uint8_t small[2];
  size = 2;
  EXPECT_EQ(api().RegQueryValueExW(shell, "Mode", &type, small, &size), long{kErrorMoreData});
  // The needed size is reported although the data did not fit, so a caller can retry with a larger
  // buffer.
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(api().RegQueryValueExW(shell, "Absent", &type, nullptr, &size), long{kErrorFileNotFound});
  EXPECT_EQ(api().RegQueryValueExW(0x77, "Mode", &type, nullptr, &size), long{kErrorInvalidHandle});
  EXPECT_EQ(api().RegCloseKey(0x77), long{kErrorInvalidHandle});
}

TEST_F(SimRegistryTest, TheShellConfirmsAfterTheConfiguredReads) {
  struct Case {
    uint32_t polls;
    // With 2 polls, two reads still return the 1 that was written and the third returns 3; with 0
    // the first read already does.
    std::vector<uint32_t> reads;
  } cases[] = {
      {0, {3, 3, 3}},
      {2, {1, 1, 3, 3}},
      {kShellNever, {1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.polls);
    // The poll count is part of the unit's configuration, so each case starts from a new unit with
    // no "Mode" left over.
    std::filesystem::remove_all(unit_dir());
    OpenUnit([&](SimUnitConfig& config) { config.shell_polls = c.polls; });
    RegKey shell = OpenShell();
    SetDword(shell, "Mode", 1);
    EXPECT_EQ(ModeReads(shell, static_cast<int>(c.reads.size())), c.reads);
  }
}

TEST_F(SimRegistryTest, AUnitWithoutTheShellKeyRefusesToOpenIt) {
  OpenUnit([](SimUnitConfig& c) { c.shell_key = false; });
  RegKey key = 0;
  EXPECT_EQ(api().RegOpenKeyExW(kHKeyLocalMachine, kShell, &key), long{kErrorFileNotFound});
}

TEST_F(SimRegistryTest, ValuesOfEveryTypeSurviveAReopen) {
  OpenUnit();
  RegKey shell = OpenShell();
  SetDword(shell, "Progress", 42);
  // The quote, the non-ASCII letter and the line feed in the blob below are bytes that a text file
  // could easily mangle.
  const uint8_t text[] = {'A', 0, 0xE4, 0, '"', 0, 0, 0};  // "Aä\"" in UTF-16
  const uint8_t blob[] = {0, 1, 2, 0xFF, '\n'};
  ASSERT_EQ(api().RegSetValueExW(shell, "Name", kRegSz, text, sizeof text), 0);
  ASSERT_EQ(api().RegSetValueExW(shell, "Blob", 3, blob, sizeof blob), 0);
  // The empty name stands for the key's default value.
  ASSERT_EQ(api().RegSetValueExW(shell, "", 7, blob, 2), 0);
  api().RegCloseKey(shell);
  Reopen();

  // The key is opened again because the earlier one was closed and belonged to the previous
  // opening.
  shell = OpenShell();
  EXPECT_EQ(Dword(shell, "progress"), 42u);
  auto read = [&](const char* name, uint32_t expected_type) {
    uint8_t data[64];
    uint32_t type = 0, size = sizeof data;
    EXPECT_EQ(api().RegQueryValueExW(shell, name, &type, data, &size), 0) << name;
    EXPECT_EQ(type, expected_type) << name;
    return std::vector<uint8_t>(data, data + size);
  };
  EXPECT_EQ(read("Name", kRegSz), std::vector<uint8_t>(text, text + sizeof text));
  EXPECT_EQ(read("Blob", 3), std::vector<uint8_t>(blob, blob + sizeof blob));
  EXPECT_EQ(read("", 7), std::vector<uint8_t>(blob, blob + 2));
}

TEST_F(SimRegistryTest, WritesReachTheFileOnCloseAndAtMostEvery100Ms) {
  // The fake clock is in place before the unit opens and stands still until advanced, so real time
  // cannot trigger a write during the loop.
  FakeClock clock;
  ScopedClock use(clock);
  OpenUnit();
  const auto file = unit_dir() / "registry.ini";
  const std::string before = ReadFileBytes(file);
  RegKey shell = OpenShell();
  for (uint32_t i = 1; i <= 1000; ++i) SetDword(shell, "Progress", i);
  EXPECT_EQ(ReadFileBytes(file), before) << "written once per value";

  clock.Advance(100);
  // 100 ms have passed, so this set writes the file: 1001 is 0x3e9.
  SetDword(shell, "Progress", 1001);
  EXPECT_NE(ReadFileBytes(file).find("\"Progress\"=dword:000003e9"), std::string::npos);

  // No time has passed since the last write, so 1002, or 0x3ea, stays in memory until the
  // connection closes.
  SetDword(shell, "Progress", 1002);
  EXPECT_EQ(ReadFileBytes(file).find("000003ea"), std::string::npos);
  api().CloseConnection();
  EXPECT_NE(ReadFileBytes(file).find("\"Progress\"=dword:000003ea"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(unit_dir() / "registry.ini.tmp"));
}

TEST_F(SimRegistryTest, AMalformedRegistryFileIsRefusedWithItsLine) {
  OpenUnit();
  // Released before the file is replaced, so that no open unit can write its own registry over the
  // malformed text.
  api_.reset();
  WriteFileBytes(unit_dir() / "registry.ini", "[HKEY_LOCAL_MACHINE\\Software]\n\"Mode\"=dword:1\n\"X\"=qword:5\n");
  try {
    OpenSimUnit(unit_dir());
    FAIL() << "opened";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("registry.ini:3: malformed value"), std::string::npos) << e.what();
  }
}

TEST(SimRegistryTextTest, ParsesWhatItFormats) {
  SimRegistry::Keys keys = ParseRegistryText(
      "; comment\n[HKEY_LOCAL_MACHINE\\A\\B]\n\"Quote\\\"d\"=sz:\"x\\\\y\"\n@=hex(7):41,00\n"
      "[HKEY_LOCAL_MACHINE\\Empty]\n",
      "r.ini");
  // The section without values counts as a key too.
  ASSERT_EQ(keys.size(), 2u);
  // Keys are looked up by the lower-case path without the root, while the name keeps its spelling.
  EXPECT_EQ(keys["a\\b"].name, "A\\B");
  EXPECT_EQ(keys["a\\b"].values["quote\"d"].first, "Quote\"d");
  EXPECT_EQ(ParseRegistryText(FormatRegistryText(keys), "r.ini").at("a\\b").values, keys["a\\b"].values);
  // The three refusals are a root other than HKEY_LOCAL_MACHINE, a value before any section, and
  // digits that are not hexadecimal.
  EXPECT_THROW(ParseRegistryText("[HKEY_CURRENT_USER\\X]\n", "r.ini"), Error);
  EXPECT_THROW(ParseRegistryText("\"a\"=dword:1\n", "r.ini"), Error);
  EXPECT_THROW(ParseRegistryText("[HKEY_LOCAL_MACHINE\\X]\n\"a\"=hex(1):zz\n", "r.ini"), Error);
}

}  // namespace
}  // namespace zelfw::sim::testing
