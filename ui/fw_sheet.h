#pragma once
// zelCFWSheet: the wizard, the program's only top-level window. It holds the
// welcome, agreement and progress pages, paints the banner over its header
// band, owns the unit notifications and keeps the state the pages and the
// update worker share: whether a unit is present and its model code.
#include <QWizard>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/usb/usb_notify.h"
#include "package/signing/package_signature.h"
#include "ui/dib_bitmap.h"
#include "ui/wizard_setup.h"

class QFrame;
class QSocketNotifier;

namespace zelfw {

class HeaderBand;
class zelCFWWelcome;
class zelCFWLicence;
class zelCFWPage;

class zelCFWSheet : public QWizard, public DevicePresenceSink {
  Q_OBJECT
 public:
  enum PageIndex { kWelcomePage = 0, kLicencePage = 1, kProgressPage = 2 };
  // Id of the divider that closes the header band.
  static constexpr int kDividerId = 0x3027;

  // owner: the window that receives help requests (none for the program).
  explicit zelCFWSheet(WizardSetup setup, zelCUsbNotify& notifier = UsbNotifier(),
                       QWidget* owner = nullptr);
  ~zelCFWSheet() override;

  // Called on the UI thread by the notifier: 1 when a unit arrived or was
  // found present, 0 when one went away.
  void SetDevicePresent(int present) override;

  // Posts a wizard-button request (WizardButtonFlags); it takes effect once
  // the current event has been handled. Callable from any thread.
  void PostWizardButtons(unsigned flags);
  // The last request applied.
  unsigned WizardButtons() const { return buttons_; }
  void SetCancelVisible(bool visible);

  // GetConnectedUnitId over this sheet's device sources.
  int ConnectedUnitId(char* buffer) const;
  const WizardSetup& Setup() const { return setup_; }

  zelCFWWelcome* Welcome() const { return welcome_; }
  zelCFWLicence* Licence() const { return licence_; }
  zelCFWPage* Progress() const { return progress_; }

  // Loads the banner, bitmap resource 155; false leaves the band empty.
  bool LoadBanner();
  // Draws the banner stretched into the band above the divider.
  void PaintHeaderBand(QPainter& painter);

  // Refused while an update runs; once the run has reported its end, the
  // close happens as soon as the worker has let go.
  void done(int result) override;
  // The progress page tells when its worker has ended.
  void OnWorkerEnded();
  // Closes the wizard now, or once the running worker has let go (asked to
  // stop at its next safe point by a signal or the desktop's log-out).
  void CloseOnceWorkerEnds();

  // The banner over the header band; empty until LoadBanner.
  CDIBitmap m_banner;
  int m_devicePresent = 0;
  // "-1" or the connected unit's model code, as the welcome page found it.
  std::optional<std::string> m_modelCode;
  // The package's signature as the welcome page checked it: the agreement
  // page checks the text it shows against it.
  PackageSignature m_packageSignature;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void InitDialog();
  void ApplyWizardButtons(unsigned flags);
  void LayoutHeaderBand();

  WizardSetup setup_;
  zelCUsbNotify& notifier_;
  zelCFWWelcome* welcome_;
  zelCFWLicence* licence_;
  zelCFWPage* progress_;
  HeaderBand* band_;
  QFrame* divider_;
  std::vector<std::unique_ptr<QSocketNotifier>> watchers_;
  bool initialized_ = false;
  unsigned buttons_ = 0;
  std::optional<int> pending_close_;
};

}  // namespace zelfw
