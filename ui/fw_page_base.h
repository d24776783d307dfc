#pragma once
// Common ground of the three wizard pages: a layout that leaves room for the
// sheet's header band, object names from dialog control ids, and one hook
// for the page being shown or hidden.
#include <QWizardPage>

class QVBoxLayout;
class QWidget;

namespace zelfw {

class zelCFWSheet;

class zelFWPageBase : public QWizardPage {
  Q_OBJECT
 public:
  explicit zelFWPageBase(QWidget* parent = nullptr);

  zelCFWSheet* Sheet() const;
  // The page's controls go here, below the header band's room.
  QVBoxLayout* Body() const { return body_; }
  // Space kept free above the page for the sheet's header band.
  void SetHeaderSpace(int pixels);

  // Names a control after its dialog id ("ctl1007") so tests and output
  // find it.
  static void NameControl(QWidget* control, int id);
  static QString ControlName(int id);

 protected:
  // The window-shown notification: on showing and hiding, and sent by the
  // sheet when a unit arrives or leaves while the welcome page is active.
  virtual void OnShowWindow(bool show) = 0;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

  friend class zelCFWSheet;

 private:
  QWidget* header_space_;
  QVBoxLayout* body_;
};

}  // namespace zelfw
