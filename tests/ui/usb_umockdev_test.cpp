// The udev source against mock devices: runs under umockdev-wrapper, which
// redirects libudev's sysfs and netlink traffic to a test bed.
#include <gtest/gtest.h>
#include <poll.h>
#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/usb/device_path.h"
#include "device/usb/udev/udev_device_source.h"
#include "device/usb/usb_notify.h"

namespace zelfw {
namespace {

struct RecordingSheet : DevicePresenceSink {
  std::vector<int> calls;
  void SetDevicePresent(int present) override { calls.push_back(present); }
};

class UsbUdevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "umockdev-preload") == nullptr) {
      GTEST_SKIP() << "needs umockdev-wrapper";
    }
    testbed_ = umockdev_testbed_new();
  }
  void TearDown() override {
    if (testbed_ != nullptr) g_object_unref(testbed_);
  }

  // A unit as the device manager shows it once our rule has tagged it.
  std::string AddUnit(const char* name, const char* serial) {
    char* syspath = umockdev_testbed_add_device(
        testbed_, "usb", name, nullptr,
        "idVendor", "1234", "idProduct", "5678", "serial", serial, nullptr,
        "DEVTYPE", "usb_device", kUnitUdevProperty, "1", nullptr);
    std::string result = syspath;
    g_free(syspath);
    return result;
  }

  // Waits for the monitor to hear about a uevent (bounded; the test bed
  // delivers at once), then hands what arrived to the notifier.
  static void Deliver(zelCUsbNotify& notifier, DeviceSource& source) {
    pollfd fd{source.EventFd(), POLLIN, 0};
    ASSERT_EQ(poll(&fd, 1, 5000), 1) << "no uevent arrived";
    notifier.DispatchEvents(source);
  }

  UMockdevTestbed* testbed_ = nullptr;
};

constexpr const char* kPath1 =
    "\\\\?\\usb#vid_1234&pid_5678#2731ABCDEFGHIJK#{44c998dd-64ec-48bb-bebf-039e7c6c6e11}";

TEST_F(UsbUdevTest, UnitPresentBeforeStart) {
  AddUnit("unit1", "2731ABCDEFGHIJK");
  // A foreign usb device with other ids and no tag is not the unit.
  umockdev_testbed_add_device(testbed_, "usb", "mouse", nullptr, "idVendor", "046d", "idProduct",
                              "c077", nullptr, "DEVTYPE", "usb_device", nullptr);
  auto owned = std::make_unique<UdevDeviceSource>(UsbUnitIds{});
  UdevDeviceSource& source = *owned;
  zelCUsbNotify notifier;
  notifier.AddSource(std::move(owned));
  RecordingSheet sheet;
  EXPECT_TRUE(notifier.Create(&sheet));
  EXPECT_EQ(sheet.calls, std::vector<int>{1});
  ASSERT_EQ(notifier.Entries().size(), 1u);
  EXPECT_EQ(notifier.Entries().begin()->path, kPath1);

  char id[14];
  EXPECT_EQ(GetConnectedUnitId(notifier.Sources(), id), 0);
  EXPECT_STREQ(id, "2731ABCDEFGHI");
  (void)source;
}

TEST_F(UsbUdevTest, AddedAndRemovedWhileRunning) {
  auto owned = std::make_unique<UdevDeviceSource>(UsbUnitIds{});
  UdevDeviceSource& source = *owned;
  zelCUsbNotify notifier;
  notifier.AddSource(std::move(owned));
  RecordingSheet sheet;
  notifier.Create(&sheet);
  EXPECT_TRUE(sheet.calls.empty());
  char id[14];
  EXPECT_EQ(GetConnectedUnitId(notifier.Sources(), id), 2);

  // Adding a device to the test bed announces it with an "add" uevent.
  const std::string syspath = AddUnit("unit1", "2742XYZ");
  Deliver(notifier, source);
  EXPECT_EQ(sheet.calls, std::vector<int>{1});
  EXPECT_EQ(GetConnectedUnitId(notifier.Sources(), id), 0);
  EXPECT_STREQ(id, "2742XYZ");

  umockdev_testbed_uevent(testbed_, syspath.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, syspath.c_str());
  Deliver(notifier, source);
  EXPECT_EQ(sheet.calls, (std::vector<int>{1, 0}));
  EXPECT_TRUE(notifier.Entries().empty());
  EXPECT_EQ(GetConnectedUnitId(notifier.Sources(), id), 2);
}

TEST_F(UsbUdevTest, TwoUnitsOneRemovedReportsAbsent) {
  const std::string first = AddUnit("unit1", "2731AAAA");
  const std::string second = AddUnit("unit2", "2746BBBB");
  auto owned = std::make_unique<UdevDeviceSource>(UsbUnitIds{});
  UdevDeviceSource& source = *owned;
  zelCUsbNotify notifier;
  notifier.AddSource(std::move(owned));
  RecordingSheet sheet;
  notifier.Create(&sheet);
  EXPECT_EQ(sheet.calls, (std::vector<int>{1, 1}));

  umockdev_testbed_uevent(testbed_, second.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, second.c_str());
  Deliver(notifier, source);
  // One unit is still there, yet the removal is what the sheet is told.
  EXPECT_EQ(sheet.calls, (std::vector<int>{1, 1, 0}));
  ASSERT_EQ(notifier.Entries().size(), 1u);
  char id[14];
  EXPECT_EQ(GetConnectedUnitId(notifier.Sources(), id), 0);
  EXPECT_STREQ(id, "2731AAAA");
  (void)first;
}

}  // namespace
}  // namespace zelfw
