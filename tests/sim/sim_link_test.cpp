// The link of the simulated unit: coming up late, being unplugged, closed
// links, injected faults and a link that drops in the middle of a copy.
#include "sim/sim_errors.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw::sim::testing {
namespace {

using zelfw::testing::ReadFileBytes;
using zelfw::testing::SimUnitTest;

// Checks when calls get through to the simulated unit and how they fail when they do not. The
// first three tests create the unit themselves, so that they control when OpenConnection runs; the
// others get a linked unit from OpenUnit with faults or a byte limit configured. Those faults
// count calls, so adding, removing or reordering a call in such a test changes which one fails.
// The plugged state is set through the unit's directory, apart from the object that holds the
// link.
class SimLinkTest : public SimUnitTest {};

TEST_F(SimLinkTest, TheLinkComesUpAfterTheConfiguredFailures) {
  SimUnitConfig config = ConfigFromOptions({});
  config.failed_connects = 2;
  CreateSimUnit(unit_dir(), config);
  auto unit = OpenSimUnit(unit_dir());
  std::vector<long> statuses;
  for (int i = 0; i < 4; ++i) {
    // Starts as a nonzero value, so an OpenConnection that left it untouched would not pass for a
    // success.
    long status = 10;
    unit->OpenConnection("USBLNK", &status);
    statuses.push_back(status);
  }
  // The fourth attempt runs on a link that is already up and still reports 0.
  EXPECT_EQ(statuses, (std::vector<long>{kErrorNotConnected, kErrorNotConnected, 0, 0}));
}

TEST_F(SimLinkTest, AnUnpluggedUnitNeverLinks) {
  CreateSimUnit(unit_dir(), SimUnitOptions{});
  SetSimUnitPlugged(unit_dir(), false);
  EXPECT_FALSE(IsSimUnitPresent(unit_dir()));
  auto unit = OpenSimUnit(unit_dir());
  long status = 10;
  unit->OpenConnection("USBLNK", &status);
  EXPECT_NE(status, 0);

  SetSimUnitPlugged(unit_dir(), true);
  EXPECT_TRUE(IsSimUnitPresent(unit_dir()));
  // The same object links now; it need not be opened again to notice the cable.
  unit->OpenConnection("USBLNK", &status);
  EXPECT_EQ(status, 0);
}

TEST_F(SimLinkTest, EveryCallFailsWhileTheLinkIsClosed) {
  CreateSimUnit(unit_dir(), SimUnitOptions{});
  auto unit = OpenSimUnit(unit_dir());
  auto expect_closed = [&](const char* when) {
    uint8_t* out = nullptr;
    uint32_t out_size = 0, done = 0;
    uint64_t free = 0;
    RegKey key = 0;
    char byte = 0;
    // Failure looks different from call to call: an invalid handle or attribute value, 0 from the
    // file calls, the error code itself from the registry, and nonzero from Invoke.
    EXPECT_EQ(unit->CreateFileW("\\HDD\\APP\\Unit.xml", kGenericRead, kFileShareRead, kOpenExisting, 0),
              kInvalidHandle) << when;
    EXPECT_EQ(unit->GetLastError(), kErrorNotConnected) << when;
    EXPECT_EQ(unit->GetFileAttributesW("\\HDD"), kInvalidFileAttributes) << when;
    EXPECT_EQ(unit->ReadFile(0x100, &byte, 1, &done), 0) << when;
    EXPECT_EQ(unit->GetDiskFreeSpaceExW("\\HDD", &free, nullptr, nullptr), 0) << when;
    EXPECT_EQ(unit->RegOpenKeyExW(kHKeyLocalMachine, "Software", &key), static_cast<long>(kErrorNotConnected))
        << when;
    EXPECT_NE(unit->Invoke("\\h.dll", "zelFWSysReboot", 0, nullptr, &out_size, &out), 0) << when;
    // No library was uploaded, so this code shows that the link is checked before the library is
    // looked up.
    EXPECT_EQ(unit->GetLastError(), kErrorNotConnected) << when;
  };
  expect_closed("before OpenConnection");

  long status = 10;
  unit->OpenConnection("USBLNK", &status);
  Handle h = unit->CreateFileW("\\HDD\\APP\\Unit.xml", kGenericRead, kFileShareRead, kOpenExisting, 0);
  ASSERT_NE(h, kInvalidHandle);
  unit->CloseConnection();
  expect_closed("after CloseConnection");

  // handles of the closed link are gone for good
  unit->OpenConnection("USBLNK", &status);
  char byte = 0;
  uint32_t done = 0;
  // The link is up again here, so the error concerns the handle and no longer the connection.
  EXPECT_EQ(unit->ReadFile(h, &byte, 1, &done), 0);
  EXPECT_EQ(unit->GetLastError(), kErrorInvalidHandle);
}

TEST_F(SimLinkTest, TheNthCallOfAKindFailsWithTheGivenCode) {
  OpenUnit([](SimUnitConfig& c) {
    c.faults = {{SimOp::WriteFile, 3, kErrorDiskFull}, {SimOp::MoveFile, 1, kErrorAccessDenied}};
  });
  Handle h = api().CreateFileW("\\f.tmp", kGenericWrite, kFileShareRead, kCreateAlways, 0);
  uint32_t done = 0;
  std::vector<int> results;
  for (int i = 0; i < 4; ++i) results.push_back(api().WriteFile(h, "ab", 2, &done));
  // The fault strikes the third write and then is spent. Three writes of 2 bytes succeed, which
  // gives the 6 bytes checked below.
  EXPECT_EQ(results, (std::vector<int>{1, 1, 0, 1}));
  api().CloseHandle(h);
  EXPECT_EQ(std::filesystem::file_size(unit_fs() / "f.tmp"), 6u);

  EXPECT_EQ(api().MoveFileW("\\f.tmp", "\\g.tmp"), 0);
  EXPECT_EQ(api().GetLastError(), kErrorAccessDenied);
  // Succeeds from the same source, so the refused move had left the file in place.
  EXPECT_EQ(api().MoveFileW("\\f.tmp", "\\g.tmp"), 1);
}

TEST_F(SimLinkTest, TheNthCallOfAnyKindFails) {
  // Without an operation in the fault, calls of different kinds share one count.
  OpenUnit([](SimUnitConfig& c) { c.faults = {{std::nullopt, 3, 31}}; });
  EXPECT_NE(api().GetFileAttributesW("\\HDD"), kInvalidFileAttributes);  // call 1
  EXPECT_NE(api().CreateDirectoryW("\\HDD\\a"), 0);                       // call 2
  EXPECT_EQ(api().CreateDirectoryW("\\HDD\\b"), 0);                       // call 3
  EXPECT_EQ(api().GetLastError(), 31u);
  EXPECT_NE(api().CreateDirectoryW("\\HDD\\b"), 0);
}

TEST_F(SimLinkTest, TheLinkDropsAfterTheConfiguredBytes) {
  OpenUnit([](SimUnitConfig& c) { c.drop_link_after_bytes = 5000; });
  Handle h = api().CreateFileW("\\HDD\\copy.bin", kGenericWrite, kFileShareRead, kCreateAlways, 0);
  std::string block(3000, 'd');
  uint32_t done = 0;
  ASSERT_NE(api().WriteFile(h, block.data(), 3000, &done), 0);
  // The first write brings the total to 3000, so 2000 bytes of this one still reach the file
  // before the link drops. The call fails as a whole although part of its data was stored.
  EXPECT_EQ(api().WriteFile(h, block.data(), 3000, &done), 0);
  EXPECT_EQ(api().GetLastError(), kErrorNotConnected);
  EXPECT_EQ(api().GetFileAttributesW("\\HDD"), kInvalidFileAttributes);
  EXPECT_EQ(api().GetLastError(), kErrorNotConnected);
  EXPECT_EQ(ReadFileBytes(unit_fs() / "HDD" / "copy.bin").size(), 5000u);

  // plugged in again, the unit links and takes writes
  long status = 10;
  api().OpenConnection("USBLNK", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Put("\\HDD\\again.bin", block), 0u);
}

}  // namespace
}  // namespace zelfw::sim::testing
