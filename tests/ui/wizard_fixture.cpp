/*
 * Drives the wizard from a test without real hardware or a real update. Pushed events wake the
 * notifier through a pipe, while the update run blocks until the test picks its outcome. The
 * wizard writes its package files to a temporary folder, then hands the source to the notifier and
 * the run to the sheet. Events must be processed on the test's thread before their effects can be
 * checked.
 */
#include "tests/ui/wizard_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>

#include "device/usb/device_path.h"
#include "platform/output/output.h"
#include "ui/fw_page.h"

namespace zelfw::uitest {

PipeSource::PipeSource() {
  if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}

PipeSource::~PipeSource() {
  for (int fd : fds_) {
    if (fd >= 0) close(fd);
  }
}

// Non-blocking reads empty the pipe, or it would stay readable and wake the watch again. After
// three pushes one read takes three bytes, the next fails and ends the loop, and three events are
// returned.
std::vector<DeviceEvent> PipeSource::ReadEvents() {
  char drain[64];
  while (read(fds_[0], drain, sizeof drain) > 0) {
  }
  return std::exchange(pending_, {});
}

void PipeSource::Push(DeviceEvent::Kind kind, const std::string& path) {
  pending_.push_back({kind, {path, kUnitInterfaceClassGuid}});
  const char byte = 1;
  (void)!write(fds_[1], &byte, 1);
}

std::string UnitPath(const std::string& serial) { return MakeUnitDevicePath("1234", "5678", serial); }

UpdateOutcome SteppedRun::operator()(UpdateHost& host) {
  // Output from the worker thread, carried to the page's widgets.
  SetStepIcon(0, StepIconKind::Running);
  ShowStatus(text_id::kCopyingFile);
  std::unique_lock lock(mu_);
  started_ = true;
  // The predicate tests stored state, so a release that came before this wait still counts.
  cv_.wait(lock, [this] { return outcome_ != Outcome::kNone; });
  const Outcome outcome = outcome_;
  const std::optional<UpdateOutcome> reported = reported_;
  // The host is called without the lock, so Started and Release never wait on it.
  lock.unlock();
  if (outcome == Outcome::kFinished) {
    SetStepIcon(3, StepIconKind::Done);
    host.UpdateFinished();
    UpdateOutcome finished;
    finished.finished = true;
    // Empty unless the test released with a full outcome; then that one is returned unchanged.
    return reported.value_or(finished);
  }
  SetStepIcon(0, StepIconKind::Failed);
  host.ShowCancel();
  UpdateOutcome failed;
  failed.failure_text = "failed on purpose";
  return reported.value_or(failed);
}

void SteppedRun::Release(const UpdateOutcome& reported) {
  std::lock_guard lock(mu_);
  reported_ = reported;
  outcome_ = reported.finished ? Outcome::kFinished : Outcome::kFailed;
  cv_.notify_all();
}

bool SteppedRun::Started() {
  std::lock_guard lock(mu_);
  return started_;
}

void SteppedRun::Release(Outcome outcome) {
  std::lock_guard lock(mu_);
  outcome_ = outcome;
  cv_.notify_all();
}

Wizard::Wizard(std::optional<std::string> target, bool with_licence) {
  if (target) {
    // The file closes with this block, so its content is written out before the sheet is built.
    QFile package(dir.filePath(QStringLiteral("zelFWUpd.xml")));
    package.open(QIODevice::WriteOnly);
    package.write(QStringLiteral("<?xml version=\"1.0\"?><zelFWUpdate target-model=\"%1\"/>")
                      .arg(QString::fromStdString(*target))
                      .toUtf8());
  }
  if (with_licence) {
    QFile licence(dir.filePath(QStringLiteral("License.rtf")));
    licence.open(QIODevice::WriteOnly);
    licence.write("{\\rtf1\\ansi {\\b Terms} of use.\\par}");
  }
  auto owned = std::make_unique<PipeSource>();
  // The notifier takes ownership next; this plain pointer stays for the test to push through.
  source = owned.get();
  notifier.AddSource(std::move(owned));
  WizardSetup setup;
  setup.program_dir = dir.path().toStdString();
  setup.maker_url = "https://maker.example/";
  setup.runner = [run = run](UpdateHost& host) { return (*run)(host); };
  // Read through the shared pointer at each call, so a test can still change the serial after
  // construction.
  setup.unit_serial = [serial = unit_serial] { return *serial; };
  setup.open_file = [opened = opened, viewer = viewer](const QUrl& file) {
    opened->push_back(file);
    return *viewer;
  };
  sheet = std::make_unique<zelCFWSheet>(std::move(setup), notifier);
}

Wizard::~Wizard() {
  // A run the test left waiting ends before the page goes away.
  run->Release(SteppedRun::Outcome::kFailed);
  // Bounded, so a worker that never ends cannot keep this loop going.
  for (int i = 0; i < 1000 && sheet->Progress()->WorkerRunning(); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  Settle();
}

void Wizard::Settle() const {
  // Handling one event may post another, hence several passes.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

void Wizard::Show() {
  sheet->show();
  Settle();
}

bool Wizard::NextEnabled() const {
  const QAbstractButton* next = sheet->button(QWizard::NextButton);
  return next->isVisible() && next->isEnabled();
}

bool Wizard::CancelVisible() const { return sheet->button(QWizard::CancelButton)->isVisible(); }

QString Wizard::Text(const QWidget* page, int id) const {
  const auto* label = page->findChild<QLabel*>(QStringLiteral("ctl%1").arg(id));
  // The marker tells an absent label from an empty one; id -1 looks up "ctl-1".
  return label != nullptr ? label->text() : QStringLiteral("<missing>");
}

}  // namespace zelfw::uitest
