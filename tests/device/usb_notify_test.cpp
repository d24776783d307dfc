/*
 * Checks how a unit is recognised by its USB device path and how its coming and going is reported.
 * A path is split at '#', and its third non-empty piece gives the identifier that the query for a
 * connected unit hands out. The notifier reads paths and events from a DeviceSource, keeps a set
 * of entries and tells a sink 1 for an arrival and 0 for a removal. A fake source and a recording
 * sink stand at its two ends, while the simulator's source is tried on a real folder that appears,
 * is unplugged and disappears.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "device/usb/device_path.h"
#include "device/usb/sim/sim_device_source.h"
#include "device/usb/usb_notify.h"
#include "tests/support/testing.h"

namespace zelfw {
namespace {

// The third piece has 15 characters, of which the identifier keeps the first 13.
const std::string kExamplePath =
    "\\\\?\\usb#vid_1234&pid_5678#2731ABCDEFGHIJK#{44c998dd-64ec-48bb-bebf-039e7c6c6e11}";

std::string IdOf(std::string_view path, int* result = nullptr) {
  char buffer[kUnitIdBufferSize];
  // Filling the buffer with 'x' exposes bytes that the call leaves unwritten: position 13 must be
  // the terminator after at most 13 characters, even when the path is refused. strnlen keeps the
  // read inside the buffer if there is none.
  std::memset(buffer, 'x', sizeof buffer);
  const int r = UnitIdFromDevicePath(path, buffer);
  if (result != nullptr) *result = r;
  EXPECT_EQ(buffer[13], '\0');
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

TEST(UsbDevicePath, ThirdPieceGivesTheIdentifier) {
  int result = -1;
  EXPECT_EQ(IdOf(kExamplePath, &result), "2731ABCDEFGHI");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(MakeUnitDevicePath("1234", "5678", "2731ABCDEFGHIJK"), kExamplePath);
}

TEST(UsbDevicePath, Pieces) {
  struct Case {
    std::string path;
    std::string id;
    int result;
  };
  // The limit applies to the whole path: "a#b#" and 255 more make 259, which is accepted, while 4
  // + 300 = 304 gives result 2 and an empty identifier. Too few pieces are not an error: the
  // result is 0 with the identifier cleared.
  const std::vector<Case> cases = {
      {"\\\\?\\usb#vid_1234&pid_5678#2742AB#{x}", "2742AB", 0},       // short piece, zero-filled
      {"##a###b##2746ABCDEFGHIJKLMN", "2746ABCDEFGHI", 0},            // empty pieces skipped
      {"\\\\?\\usb#vid_1234&pid_5678", "", 0},                        // two pieces: cleared
      {"", "", 0},
      {"a#b#27\xC3\xA9" "1", "27?1", 0},                              // no 8-bit form
      {"a#b#" + std::string(300, 'c'), "", 2},                        // over 259 characters
      {"a#b#" + std::string(255, 'c'), std::string(13, 'c'), 0},      // exactly 259
  };
  for (const Case& c : cases) {
    int result = -1;
    EXPECT_EQ(IdOf(c.path, &result), c.id) << c.path;
    EXPECT_EQ(result, c.result) << c.path;
  }
}

class FakeSource : public DeviceSource {
 public:
  // An empty optional means there is no device set; an empty list means a set without devices.
  // GetConnectedUnitId answers 2 to both.
  std::optional<std::vector<std::string>> present = std::vector<std::string>{};
  std::vector<DeviceEvent> pending;
  std::optional<std::vector<std::string>> PresentDevicePaths() override { return present; }
  // With no descriptor to watch, Create returns false, and the test hands the events over through
  // DispatchEvents.
  int EventFd() const override { return -1; }
  // Hands the events over and leaves the list empty, so that none is read twice.
  std::vector<DeviceEvent> ReadEvents() override { return std::exchange(pending, {}); }
};

struct RecordingSheet : DevicePresenceSink {
  std::vector<int> calls;
  void SetDevicePresent(int present) override { calls.push_back(present); }
};

TEST(UsbConnectedUnitId, Results) {
  FakeSource source;
  DeviceSource* sources[] = {&source};
  char buffer[kUnitIdBufferSize] = {};
  EXPECT_EQ(GetConnectedUnitId(sources, nullptr), 4);
  EXPECT_EQ(GetConnectedUnitId(sources, buffer), 2);  // nothing present
  source.present.reset();
  EXPECT_EQ(GetConnectedUnitId(sources, buffer), 2);  // no device set
  source.present = std::vector<std::string>{kExamplePath, "a#b#2746XYZ"};
  EXPECT_EQ(GetConnectedUnitId(sources, buffer), 0);
  EXPECT_STREQ(buffer, "2731ABCDEFGHI");  // only the first interface counts
}

TEST(UsbNotify, EveryEventReportsItsKindWhateverTheSetHolds) {
  auto owned = std::make_unique<FakeSource>();
  // Taken before the pointer is moved into the notifier; the object itself stays where it is, so
  // the test can still feed it events.
  FakeSource& source = *owned;
  source.present = std::vector<std::string>{"a#b#2731A", "a#b#2742B"};
  zelCUsbNotify notifier;
  notifier.AddSource(std::move(owned));
  RecordingSheet sheet;
  // Although it returns false, Create has already reported the two devices present and put them in
  // the set.
  EXPECT_FALSE(notifier.Create(&sheet));  // no descriptor to watch
  EXPECT_EQ(sheet.calls, (std::vector<int>{1, 1}));
  EXPECT_EQ(notifier.Entries().size(), 2u);

  const Guid guid = kUnitInterfaceClassGuid;
  // The sink gets 0, 0, 1, one call per event. The second removal is reported although its path
  // differs in case and takes nothing out, so 2742B stays in the set, 2731A goes and 2746C joins.
  source.pending = {{DeviceEvent::Kind::kRemoval, {"a#b#2731A", guid}},
                    {DeviceEvent::Kind::kRemoval, {"A#B#2742B", guid}},  // other case: not in the set
                    {DeviceEvent::Kind::kArrival, {"a#b#2746C", guid}}};
  notifier.DispatchEvents(source);
  EXPECT_EQ(sheet.calls, (std::vector<int>{1, 1, 0, 0, 1}));
  std::vector<std::string> paths;
  for (const DeviceEntry& e : notifier.Entries()) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a#b#2742B", "a#b#2746C"}));
}

TEST(UsbDeviceEntry, Ordering) {
  const DeviceEntryLess less;
  Guid low = kUnitInterfaceClassGuid;
  low.bytes[0] = 0x01;
  const DeviceEntry a{"zzz", low};
  const DeviceEntry b{"aaa", kUnitInterfaceClassGuid};
  EXPECT_TRUE(less(a, b));  // class bytes first
  EXPECT_TRUE(less({"ab", low}, {"abc", low}));
  EXPECT_TRUE(less({"B", low}, {"a", low}));  // case-sensitive
  // An entry must not sort before itself, or an ordered set could not recognise equal entries.
  EXPECT_FALSE(less({"a", low}, {"a", low}));
  // UTF-16 order: U+FF5A sorts above a surrogate pair, unlike in UTF-8.
  EXPECT_TRUE(less({"\xF0\x9F\x98\x80", low}, {"\xEF\xBD\x9A", low}));
}

// The simulated unit counts as present while its folder exists and holds no
// "unplugged" file; the probe stands in for the simulator's own check.
TEST(UsbSimSource, SeesPlugUnplugAndRemoval) {
  testing::TemporaryDirectory dir;
  const auto folder = dir / "unit";
  const SimDeviceSource::Probe probe = [folder]() -> std::optional<std::string> {
    if (!std::filesystem::is_directory(folder) || std::filesystem::exists(folder / "unplugged")) {
      return std::nullopt;
    }
    return kExamplePath;
  };
  // The source is opened before the folder exists and must still offer a descriptor.
  SimDeviceSource source(folder, probe);
  ASSERT_GE(source.EventFd(), 0);
  EXPECT_EQ(source.PresentDevicePaths()->size(), 0u);

  std::filesystem::create_directory(folder);
  auto events = source.ReadEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, DeviceEvent::Kind::kArrival);
  EXPECT_EQ(events[0].entry.path, kExamplePath);
  EXPECT_TRUE(source.ReadEvents().empty());  // each change once

  std::ofstream(folder / "unplugged").put('1');
  events = source.ReadEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, DeviceEvent::Kind::kRemoval);

  // Plugging the unit in again makes it present, so that deleting the folder below is a change
  // once more; an absent unit would give no second removal.
  std::filesystem::remove(folder / "unplugged");
  EXPECT_EQ(source.ReadEvents().size(), 1u);
  std::filesystem::remove_all(folder);
  events = source.ReadEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, DeviceEvent::Kind::kRemoval);
}

}  // namespace
}  // namespace zelfw
