#pragma once
// zelCFWLicence: the agreement page. Shows License.rtf from the program's
// folder in a read-only rich-text view and offers Next while "I Agree" is
// checked; Back is always offered.
#include "ui/fw_page_base.h"

class QCheckBox;
class QTextBrowser;

namespace zelfw {

class zelCFWLicence : public zelFWPageBase {
  Q_OBJECT
 public:
  static constexpr int kTextId = 1013;
  static constexpr int kAgreeId = 1014;

  zelCFWLicence();
  ~zelCFWLicence() override;

  void OnShowWindow(bool show) override;
  // Loads the agreement text the first time the page shows; never again.
  void LoadTextOnce();

  bool m_bTextLoaded = false;

 private:
  void ApplyButtonRule();

  // License.rtf is not the one the package's manifest lists: it is not shown
  // and cannot be agreed to.
  bool refused_ = false;
  QTextBrowser* text_;
  QCheckBox* agree_;
};

}  // namespace zelfw
