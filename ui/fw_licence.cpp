/*
 * Shows the licence text and ties the Next button to the check box. Each time the page appears it
 * loads the text if that has not been tried yet, then sets the buttons from the box's current
 * state; clicks on the box set them again.
 */
#include "ui/fw_licence.h"

#include <QCheckBox>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <fstream>
#include <iterator>

#include "platform/lang/language.h"
#include "platform/formats/rtf/rtf_reader.h"
#include "ui/fw_sheet.h"
#include "ui/wizard_buttons.h"

namespace zelfw {

zelCFWLicence::zelCFWLicence() {
  text_ = new QTextBrowser(this);
  NameControl(text_, kTextId);
  text_->setReadOnly(true);
  text_->setOpenLinks(false);
  text_->setOpenExternalLinks(false);
  agree_ = new QCheckBox(QStringLiteral("I Agree Base"), this);
  NameControl(agree_, kAgreeId);
  Body()->addWidget(text_, 1);
  Body()->addSpacing(6);
  Body()->addWidget(agree_);
  agree_->setText(QString::fromStdString(LoadLanguageString(text_id::kIAgree)));
  connect(agree_, &QCheckBox::clicked, this, [this] { ApplyButtonRule(); });
}

zelCFWLicence::~zelCFWLicence() = default;

void zelCFWLicence::LoadTextOnce() {
  if (m_bTextLoaded) return;
  // Set before the checks below, so a missing sheet or file is not tried again and the view stays
  // empty.
  m_bTextLoaded = true;
  zelCFWSheet* sheet = Sheet();
  if (sheet == nullptr) return;
  std::ifstream file(sheet->Setup().program_dir / "License.rtf", std::ios::binary);
  if (!file) return;
  const std::string rtf{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  text_->setHtml(QString::fromStdString(RtfToHtml(rtf)));
}

void zelCFWLicence::ApplyButtonRule() {
  // A partially checked box counts as checked.
  const bool agreed = agree_->checkState() != Qt::Unchecked;
  Sheet()->PostWizardButtons(agreed ? kWizardBack | kWizardNext : kWizardBack);
}

void zelCFWLicence::OnShowWindow(bool show) {
  zelCFWSheet* sheet = Sheet();
  if (sheet == nullptr) return;
  // Runs before the test of show, so Cancel is hidden when the page goes away as well as when it
  // appears.
  sheet->SetCancelVisible(false);
  if (!show) return;
  LoadTextOnce();
  ApplyButtonRule();
}

}  // namespace zelfw
