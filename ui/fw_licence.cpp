#include "ui/fw_licence.h"

#include <QCheckBox>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "package/signing/package_signature.h"
#include "platform/io/regular_file.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "platform/formats/rtf/rtf_reader.h"
#include "ui/fw_sheet.h"
#include "ui/wizard_buttons.h"

namespace zelfw {
namespace {

constexpr const char* kLicenceFile = "License.rtf";
// An agreement is a few pages; anything larger is not read whole.
constexpr size_t kMaxLicenceBytes = size_t{16} << 20;

}  // namespace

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
  setAccessibleName(QString::fromStdString(LoadLanguageString(text_id::kAgreementPageName)));
  text_->setAccessibleName(QString::fromStdString(LoadLanguageString(text_id::kAgreementTextName)));
}

zelCFWLicence::~zelCFWLicence() = default;

void zelCFWLicence::LoadTextOnce() {
  if (m_bTextLoaded) return;
  m_bTextLoaded = true;
  zelCFWSheet* sheet = Sheet();
  if (sheet == nullptr) return;
  // read once: the text shown is the text checked against the signature
  std::string rtf;
  if (ReadRegularFile((sheet->Setup().program_dir / kLicenceFile).string(), kMaxLicenceBytes, rtf) !=
      ReadFileResult::kRead)
    return;
  if (!SignedBytesMatch(sheet->m_packageSignature, kLicenceFile, rtf)) {
    // the agreement the user would accept is not the one the maker signed
    refused_ = true;
    agree_->setEnabled(false);
    text_->setPlainText(QString::fromStdString(
        FormatText(LoadLanguageString(text_id::kPackageFileChanged), std::string(kLicenceFile))));
    return;
  }
  text_->setHtml(QString::fromStdString(RtfToHtml(rtf)));
}

void zelCFWLicence::ApplyButtonRule() {
  // A partially checked box counts as checked.
  const bool agreed = !refused_ && agree_->checkState() != Qt::Unchecked;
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
