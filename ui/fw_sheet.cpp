/*
 * Runs the wizard window: it owns the three pages, paints a banner band over their top and decides
 * when the window may close. Unit changes come in from the notifier through SetDevicePresent,
 * which refreshes the welcome page or leads back to it. Pages ask for buttons through
 * PostWizardButtons, which queues the change to the UI thread. Closing goes through done, which
 * consults the progress page, and a close held back during a run is completed by OnWorkerEnded.
 */
#include "ui/fw_sheet.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPainter>
#include <QSocketNotifier>
#include <QStyle>

#include "device/usb/device_path.h"
#include "platform/lang/language.h"
#include "ui/fw_licence.h"
#include "ui/fw_page.h"
#include "ui/fw_welcome.h"
#include "ui/header_band.h"
#include "ui/resource_ids.h"
#include "ui/wizard_buttons.h"

namespace zelfw {
namespace {

// The band is as high as the banner image; the divider closes it.
constexpr int kBandHeight = 60;
constexpr int kDividerHeight = 2;
constexpr int kGapBelowDivider = 8;

}  // namespace

zelCFWSheet::zelCFWSheet(WizardSetup setup, zelCUsbNotify& notifier, QWidget* owner)
    : QWizard(owner), setup_(std::move(setup)), notifier_(notifier) {
  // the product's name, as the desktop's menu entry shows it
  setWindowTitle(QString::fromStdString(LoadLanguageString(text_id::kWizardTitle)));
  setWizardStyle(QWizard::ClassicStyle);
  // Pages keep their state when the user moves Back; each initialises once.
  setOption(QWizard::IndependentPages, true);
  setOption(QWizard::NoBackButtonOnStartPage, false);
  setButtonLayout({QWizard::Stretch, QWizard::BackButton, QWizard::NextButton,
                   QWizard::FinishButton, QWizard::CancelButton});

  welcome_ = new zelCFWWelcome;
  licence_ = new zelCFWLicence;
  progress_ = new zelCFWPage;
  // The wizard takes ownership of the pages and by default steps through them in ascending id
  // order; SetDevicePresent also relies on kWelcomePage being the lowest id.
  setPage(kWelcomePage, welcome_);
  setPage(kLicencePage, licence_);
  setPage(kProgressPage, progress_);
  setStartId(kWelcomePage);

  band_ = new HeaderBand(this);
  divider_ = new QFrame(this);
  divider_->setFrameShape(QFrame::HLine);
  divider_->setFrameShadow(QFrame::Sunken);
  divider_->setObjectName(zelFWPageBase::ControlName(kDividerId));

  // The pages start below the band; the wizard's own top margin is already
  // above them.
  const int top_margin = style()->pixelMetric(QStyle::PM_LayoutTopMargin, nullptr, this);
  // With a style margin of 9, for example, each page keeps 60 + 2 + 8 - 9 = 61 pixels free.
  const int space = kBandHeight + kDividerHeight + kGapBelowDivider - top_margin;
  for (zelFWPageBase* page : {static_cast<zelFWPageBase*>(welcome_),
                              static_cast<zelFWPageBase*>(licence_),
                              static_cast<zelFWPageBase*>(progress_)}) {
    page->SetHeaderSpace(space);
  }
}

zelCFWSheet::~zelCFWSheet() = default;

void zelCFWSheet::showEvent(QShowEvent* event) {
  QWizard::showEvent(event);
  LayoutHeaderBand();
  if (!initialized_) {
    // A window can be shown more than once; a second pass would put further watchers on the same
    // descriptors.
    initialized_ = true;
    InitDialog();
  }
}

void zelCFWSheet::resizeEvent(QResizeEvent* event) {
  QWizard::resizeEvent(event);
  LayoutHeaderBand();
}

void zelCFWSheet::LayoutHeaderBand() {
  band_->setGeometry(0, 0, width(), kBandHeight);
  divider_->setGeometry(0, kBandHeight, width(), kDividerHeight);
  // Band and divider lie outside the wizard's layout, so they are placed by hand and raised above
  // its own widgets.
  band_->raise();
  divider_->raise();
}

// The sheet's dialog initialisation: start listening for units and report
// those already present.
void zelCFWSheet::InitDialog() {
  for (DeviceSource* source : notifier_.Sources()) {
    if (source->EventFd() < 0) continue;
    auto watcher = std::make_unique<QSocketNotifier>(source->EventFd(), QSocketNotifier::Read);
    connect(watcher.get(), &QSocketNotifier::activated, this,
            [this, source] { notifier_.DispatchEvents(*source); });
    watchers_.push_back(std::move(watcher));
  }
  notifier_.Create(this);
}

void zelCFWSheet::SetDevicePresent(int present) {
  if (present == m_devicePresent) return;
  // Stored before the switch, so that page code run from there already sees the new value.
  m_devicePresent = present;
  switch (currentId()) {
    case kWelcomePage:
      welcome_->OnShowWindow(true);
      break;
    case kLicencePage:
      // Back to the welcome page, which re-reads the unit when shown.
      while (currentId() > kWelcomePage) back();
      break;
    default:
      break;
  }
}

void zelCFWSheet::PostWizardButtons(unsigned flags) {
  // Queued even on the UI thread, so the worker can call it without waiting; of several posts the
  // last one wins.
  QMetaObject::invokeMethod(this, [this, flags] { ApplyWizardButtons(flags); }, Qt::QueuedConnection);
}

void zelCFWSheet::ApplyWizardButtons(unsigned flags) {
  buttons_ = flags;
  const bool finish_shown = (flags & (kWizardFinish | kWizardDisabledFinish)) != 0;
  // kWizardDisabledFinish alone shows a greyed Finish, hides Next and disables Back.
  button(QWizard::BackButton)->setEnabled((flags & kWizardBack) != 0 && !finish_shown);
  button(QWizard::NextButton)->setVisible(!finish_shown);
  button(QWizard::NextButton)->setEnabled((flags & kWizardNext) != 0);
  button(QWizard::FinishButton)->setVisible(finish_shown);
  button(QWizard::FinishButton)->setEnabled((flags & kWizardFinish) != 0);
}

void zelCFWSheet::SetCancelVisible(bool visible) { button(QWizard::CancelButton)->setVisible(visible); }

int zelCFWSheet::ConnectedUnitId(char* buffer) const {
  return GetConnectedUnitId(notifier_.Sources(), buffer);
}

bool zelCFWSheet::LoadBanner() {
  const bool loaded = m_banner.LoadFromResource(kBannerBitmapId);
  // Repainted after a failed load too, since that leaves no image to draw.
  band_->update();
  return loaded;
}

void zelCFWSheet::PaintHeaderBand(QPainter& painter) {
  // No page hides the header band, so only the image and the divider count.
  if (!m_banner.HasImage() || currentPage() == nullptr || divider_ == nullptr) return;
  const int divider_top = divider_->geometry().top();
  m_banner.Draw(painter, 0, 0, width(), divider_top - 1);
}

void zelCFWSheet::done(int result) {
  // During a run a close is dropped until the outcome is reported; after that its result is kept
  // for OnWorkerEnded.
  if (progress_->WorkerRunning()) {
    // Closing mid-update could leave the unit half-written.
    if (progress_->OutcomeReported()) pending_close_ = result;
    return;
  }
  QWizard::done(result);
}

void zelCFWSheet::OnWorkerEnded() {
  // Emptied before closing, so one request closes the window once; without a request it stays open
  // with the report.
  if (pending_close_) QWizard::done(*std::exchange(pending_close_, std::nullopt));
}

void zelCFWSheet::CloseOnceWorkerEnds() {
  if (progress_->WorkerRunning()) {
    // Unlike done, this remembers the close even before the outcome is reported.
    pending_close_ = QDialog::Rejected;
    return;
  }
  QWizard::done(QDialog::Rejected);
}

}  // namespace zelfw
