#pragma once
// zelCFWWelcome: the first page. Shows which model the package is for and
// which unit is plugged in, asks for a unit when none is present, points to
// the maker's web address, and offers Next only when the unit may receive
// the package. It stores the connected unit's model code in the sheet.
#include <QEvent>

#include <map>
#include <optional>
#include <string>

#include "ui/fw_page_base.h"

class QLabel;

namespace zelfw {

// A help request (F1) passed on to the window that owns the wizard.
class HelpRequestEvent : public QEvent {
 public:
  static QEvent::Type EventType();
  HelpRequestEvent() : QEvent(EventType()) {}
};

class zelCFWWelcome : public zelFWPageBase {
  Q_OBJECT
 public:
  static constexpr int kMessageLineId = -1;
  static constexpr int kPackageLineId = 1016;
  static constexpr int kUnitLineId = 1017;
  static constexpr int kNoteId = 1018;
  static constexpr int kLinkId = 1019;
  // who signed the package, or why it is not accepted
  static constexpr int kSignatureLineId = 1020;
  static constexpr int kNoticesId = 1030;
  // Why Next is off, beside the model lines: no unit, another model, a
  // package the update would refuse.
  static constexpr int kWhyNextOffId = 1031;
  // When the connected unit was last updated on this computer, and how.
  static constexpr int kLastUpdateId = 1032;

  zelCFWWelcome();
  ~zelCFWWelcome() override;

  // The code itself for a known model, else "Unknown".
  std::string LookupModel(const std::string& code) const;
  // Reads target-model of the package's zelFWUpdate element.
  void ReadPackageTargetModel();
  // Shows the package's signer, the warning of an unsigned package or why
  // the package is refused; a refused package is offered to no unit.
  void ReadPackageSignature();
  // What the run will say before it touches the unit: files from outside the
  // package folder, elements the update leaves out.
  void ReadPackageNotices();
  // Stores "-1" or the unit's model code in the sheet and shows it.
  void DetectConnectedModel();

  void OnShowWindow(bool show) override;
  void OpenMakerLink();
  // F1: passed on to the owner of the wizard, when it has one.
  void ForwardHelpRequest();

  std::optional<std::string> m_targetModel;
  const std::map<std::string, std::string> m_knownModels;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Shows why Next is off, or hides the line when it is on.
  void SayWhyNextIsOff(const std::string& why);
  void ShowLastUpdate();
  void InitDialog();

  bool initialized_ = false;
  bool package_refused_ = false;
  QLabel* message_;
  QLabel* package_line_;
  QLabel* unit_line_;
  QLabel* signature_line_;
  QLabel* why_next_off_;
  QLabel* last_update_;
  QLabel* notices_;
  QLabel* note_;
  QLabel* link_;
};

}  // namespace zelfw
