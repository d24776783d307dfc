#pragma once
// A wizard on the offscreen platform, fed by a device source the test
// controls and an update run the test steps through.
#include <QTemporaryDir>
#include <QUrl>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/usb/device_source.h"
#include "device/usb/usb_notify.h"
#include "run/update_host.h"
#include "ui/fw_sheet.h"

namespace zelfw::uitest {

// Reports through a pipe, so arrivals reach the sheet through its socket
// watch as udev events do.
class PipeSource : public DeviceSource {
 public:
  PipeSource();
  ~PipeSource() override;
  std::optional<std::vector<std::string>> PresentDevicePaths() override { return present; }
  int EventFd() const override { return fds_[0]; }
  std::vector<DeviceEvent> ReadEvents() override;

  void Push(DeviceEvent::Kind kind, const std::string& path);

  // What the device set holds now; nullopt: the set cannot be read.
  std::optional<std::vector<std::string>> present = std::vector<std::string>{};

 private:
  int fds_[2] = {-1, -1};
  std::vector<DeviceEvent> pending_;
};

std::string UnitPath(const std::string& serial);

// An update run that waits for the test at its start and reports the
// outcome the test chooses.
class SteppedRun {
 public:
  enum class Outcome { kNone, kFinished, kFailed };
  UpdateOutcome operator()(UpdateHost& host);
  bool Started();
  void Release(Outcome outcome);
  // Ends the run as finished or failed, as reported says, and returns it.
  void Release(const UpdateOutcome& reported);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  Outcome outcome_ = Outcome::kNone;
  std::optional<UpdateOutcome> reported_;
};

struct Wizard {
  // target: target-model of the package (nullopt: no package at all).
  explicit Wizard(std::optional<std::string> target, bool with_licence = true);
  ~Wizard();

  // Lets posted requests and socket events land.
  void Settle() const;
  void Show();
  unsigned Buttons() const { return sheet->WizardButtons(); }
  bool NextEnabled() const;
  bool CancelVisible() const;
  QString Text(const QWidget* page, int id) const;

  QTemporaryDir dir;
  // Every file the page handed to the desktop to open.
  std::shared_ptr<std::vector<QUrl>> opened = std::make_shared<std::vector<QUrl>>();
  // Whether the desktop has a program that opens them.
  std::shared_ptr<bool> viewer = std::make_shared<bool>(true);
  // The connected unit's serial as the welcome page asks for it.
  std::shared_ptr<std::optional<std::string>> unit_serial = std::make_shared<std::optional<std::string>>();
  zelCUsbNotify notifier;
  PipeSource* source;
  std::shared_ptr<SteppedRun> run = std::make_shared<SteppedRun>();
  std::unique_ptr<zelCFWSheet> sheet;
};

}  // namespace zelfw::uitest
