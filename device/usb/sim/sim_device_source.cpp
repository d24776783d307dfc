/*
 * Turns folder changes into arrivals and removals of a simulated unit. Inotify serves only as a
 * wake-up: what counts is the probe's answer, compared with the one last reported. Listing the
 * present paths asks the probe afresh and leaves that record alone.
 */
#include "device/usb/sim/sim_device_source.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>

namespace zelfw {
namespace {

constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kParentEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

}  // namespace

SimDeviceSource::SimDeviceSource(std::filesystem::path folder, Probe probe)
    : folder_(std::move(folder)), probe_(std::move(probe)) {
  folder_ = std::filesystem::absolute(folder_).lexically_normal();
  // "/tmp/unit/" has no file name after its last slash; dropping the slash makes parent_path()
  // below give "/tmp", not the folder itself.
  if (!folder_.has_filename()) folder_ = folder_.parent_path();
  fd_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (fd_) {
    inotify_add_watch(fd_.get(), folder_.parent_path().c_str(), kParentEvents | IN_ONLYDIR);
    WatchFolder();
  }
  // A unit already present at construction is the baseline, so ReadEvents reports no arrival for
  // it.
  reported_ = probe_();
}

void SimDeviceSource::WatchFolder() {
  // Adding an existing watch again only updates it, so this is safe to repeat.
  inotify_add_watch(fd_.get(), folder_.c_str(), kFolderEvents | IN_ONLYDIR);
}

std::optional<std::vector<std::string>> SimDeviceSource::PresentDevicePaths() {
  std::vector<std::string> paths;
  if (auto path = probe_()) paths.push_back(std::move(*path));
  return paths;
}

std::vector<DeviceEvent> SimDeviceSource::ReadEvents() {
  std::vector<DeviceEvent> events;
  if (!fd_) return events;
  alignas(inotify_event) std::array<char, 4096> buffer;
  // The events' contents are dropped; the non-blocking descriptor ends the loop once it is empty.
  while (read(fd_.get(), buffer.data(), buffer.size()) > 0) {
  }
  // The folder may have been removed and made again since the last look.
  WatchFolder();

  std::optional<std::string> now = probe_();
  if (now == reported_) return events;
  // A changed path gives both events, the removal of the old one first.
  if (reported_) events.push_back({DeviceEvent::Kind::kRemoval, {*reported_, kUnitInterfaceClassGuid}});
  if (now) events.push_back({DeviceEvent::Kind::kArrival, {*now, kUnitInterfaceClassGuid}});
  reported_ = std::move(now);
  return events;
}

}  // namespace zelfw
