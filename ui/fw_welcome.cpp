#include "ui/fw_welcome.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include <cstring>

#include "run/history/history_store.h"
#include "package/plan/package_notices.h"
#include "package/signing/package_signature.h"
#include "package/signing/signature_policy.h"
#include "package/xml/xml.h"
#include "platform/output/output.h"
#include "platform/lang/language.h"
#include "ui/fw_sheet.h"
#include "ui/wizard_buttons.h"

namespace zelfw {
namespace {

// Each code maps to itself, so a lookup yields the code as display text. "0000" is listed too
// because a package may name it as its target, which OnShowWindow accepts for any model code.
std::map<std::string, std::string> KnownModels() {
  std::map<std::string, std::string> models;
  for (const char* code : {"0000", "2742", "2731", "2746", "2753", "2735", "2758"}) {
    models.emplace(code, code);
  }
  return models;
}

QString Text(uint32_t id) { return QString::fromStdString(LoadLanguageString(id)); }

QLabel* StaticControl(QWidget* page, int id, Qt::Alignment alignment) {
  auto* label = new QLabel(page);
  zelFWPageBase::NameControl(label, id);
  label->setAlignment(alignment | Qt::AlignVCenter);
  // Statics are drawn on the menu colour of the desktop palette.
  label->setAutoFillBackground(true);
  label->setBackgroundRole(QPalette::Window);
  return label;
}

}  // namespace

QEvent::Type HelpRequestEvent::EventType() {
  // Registered once and kept: registerEventType hands out a new number per call, and a receiver
  // could not recognise requests whose type kept changing.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

zelCFWWelcome::zelCFWWelcome() : m_knownModels(KnownModels()) {
  setTitle(QString());
  message_ = StaticControl(this, kMessageLineId, Qt::AlignHCenter);
  package_line_ = StaticControl(this, kPackageLineId, Qt::AlignHCenter);
  unit_line_ = StaticControl(this, kUnitLineId, Qt::AlignHCenter);
  signature_line_ = StaticControl(this, kSignatureLineId, Qt::AlignHCenter);
  signature_line_->setWordWrap(true);
  why_next_off_ = StaticControl(this, kWhyNextOffId, Qt::AlignHCenter);
  why_next_off_->setWordWrap(true);
  last_update_ = StaticControl(this, kLastUpdateId, Qt::AlignHCenter);
  last_update_->setWordWrap(true);
  notices_ = StaticControl(this, kNoticesId, Qt::AlignLeft);
  notices_->setWordWrap(true);
  notices_->setVisible(false);
  note_ = StaticControl(this, kNoteId, Qt::AlignLeft);
  note_->setWordWrap(true);
  link_ = StaticControl(this, kLinkId, Qt::AlignLeft);
  link_->setCursor(Qt::PointingHandCursor);
  link_->installEventFilter(this);
  // reached and opened from the keyboard too (Tab, then Space)
  link_->setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(Text(text_id::kWelcomePageName));
  link_->setAccessibleName(Text(text_id::kWebAddressName));

  // The rows of the page's dialog template, top to bottom.
  QVBoxLayout* body = Body();
  body->addSpacing(8);
  body->addWidget(package_line_);
  body->addSpacing(8);
  body->addWidget(unit_line_);
  body->addWidget(last_update_);
  body->addSpacing(4);
  body->addWidget(why_next_off_);
  body->addSpacing(8);
  body->addWidget(signature_line_);
  body->addSpacing(4);
  body->addWidget(notices_);
  body->addStretch(3);
  body->addWidget(note_);
  body->addWidget(link_);
  body->addStretch(2);
  body->addWidget(message_);
  message_->setText(QStringLiteral("Please plug device"));

  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  help->setContext(Qt::WidgetWithChildrenShortcut);
  connect(help, &QShortcut::activated, this, &zelCFWWelcome::ForwardHelpRequest);
}

zelCFWWelcome::~zelCFWWelcome() = default;

std::string zelCFWWelcome::LookupModel(const std::string& code) const {
  const auto found = m_knownModels.find(code);
  return found != m_knownModels.end() ? found->second : "Unknown";
}

void zelCFWWelcome::InitDialog() {
  note_->setText(Text(text_id::kInstallDesktopProduct));
  QFont bold = note_->font();
  QFont underlined = bold;
  bold.setWeight(QFont::Bold);
  underlined.setUnderline(true);
  note_->setFont(bold);
  link_->setFont(underlined);
  QPalette blue = link_->palette();
  blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
  link_->setPalette(blue);
  link_->setText(QString::fromStdString(Sheet()->Setup().maker_url));
  ReadPackageTargetModel();
  ReadPackageSignature();
  ReadPackageNotices();
}

void zelCFWWelcome::ReadPackageNotices() {
  const std::filesystem::path folder = Sheet()->Setup().program_dir;
  const auto document = XmlDocument::ParseFile((folder / "zelFWUpd.xml").string());
  std::string text;
  if (document)
    for (const std::string& notice : PackageNotices(*document, folder.string()))
      text += (text.empty() ? "" : "\n") + notice;
  notices_->setText(QString::fromStdString(text));
  notices_->setVisible(!text.empty());
}

void zelCFWWelcome::ReadPackageSignature() {
  const PackageSignature signature =
      CheckPackageFolderSignature(Sheet()->Setup().program_dir.string(), LoadTrustedKeys());
  Sheet()->m_packageSignature = signature;
  std::string text;
  switch (signature.state) {
    case SignatureState::Signed:
      text = FormatText(LoadLanguageString(text_id::kPackageSignedBy), signature.signer);
      break;
    case SignatureState::Unsigned:
      package_refused_ = RequireSignatureSetting();
      text = LoadLanguageString(package_refused_ ? text_id::kPackageSignatureRequired
                                                 : text_id::kPackageUnsigned);
      break;
    case SignatureState::Refused:
      package_refused_ = true;
      text = signature.refusal;
      break;
  }
  signature_line_->setText(QString::fromStdString(text));
}

void zelCFWWelcome::ReadPackageTargetModel() {
  const std::filesystem::path package = Sheet()->Setup().program_dir / "zelFWUpd.xml";
  // Set to empty first, so a file that does not parse, a missing element or a missing attribute
  // all leave an empty target. The line then reads "Unknown", and the dereference below always
  // finds a value.
  m_targetModel = std::string();
  if (const auto document = XmlDocument::ParseFile(package.string())) {
    if (const XmlNode update = SelectSingleNode(document->AsNode(), "//zelFWUpdate")) {
      std::string value;
      if (GetAttributeText(update, "target-model", value) == 0) m_targetModel = value;
    }
  }
  package_line_->setText(Text(text_id::kIntendedFor) + QString::fromStdString(LookupModel(*m_targetModel)));
}

void zelCFWWelcome::DetectConnectedModel() {
  zelCFWSheet* sheet = Sheet();
  // Stays "-1" when no identifier can be read; that is no known model, so the line shows
  // "Unknown".
  sheet->m_modelCode = "-1";
  char id[14] = {};
  // The model code is the first four characters of the identifier: "27420015" gives "2742". A
  // shorter identifier ends at its zero byte, and an empty one gives an empty code.
  if (sheet->ConnectedUnitId(id) == 0) sheet->m_modelCode = std::string(id, strnlen(id, 4));
  unit_line_->setText(Text(text_id::kConnectedUnit) + QString::fromStdString(LookupModel(*sheet->m_modelCode)));
}

void zelCFWWelcome::OnShowWindow(bool show) {
  zelCFWSheet* sheet = Sheet();
  if (sheet == nullptr) return;
  sheet->SetCancelVisible(false);
  if (!show) return;
  if (!initialized_) {
    initialized_ = true;
    InitDialog();
  }
  if (sheet->m_devicePresent == 1) {
    DetectConnectedModel();
    message_->clear();
    const std::string& target = m_targetModel.value_or("");
    // An unreadable package (empty target) matches no unit, not even one
    // whose identifier came back empty.
    // the update would refuse the package before touching the unit
    const bool model_fits = sheet->m_modelCode == target || target == "0000";
    const bool may_update = !target.empty() && !package_refused_ && model_fits;
    sheet->PostWizardButtons(may_update ? kWizardNext : kWizardNone);
    std::string why;
    if (target.empty())
      why = LoadLanguageString(text_id::kNextOffNoTargetModel);
    else if (!model_fits)
      why = FormatText(LoadLanguageString(text_id::kNextOffModelMismatch), LookupModel(target),
                       LookupModel(*sheet->m_modelCode));
    else if (package_refused_)
      why = LoadLanguageString(text_id::kNextOffPackageRefused);
    SayWhyNextIsOff(why);
    ShowLastUpdate();
  } else {
    message_->setText(Text(text_id::kPlugInUnit));
    unit_line_->clear();
    last_update_->clear();
    sheet->PostWizardButtons(kWizardNone);
    SayWhyNextIsOff(LoadLanguageString(text_id::kNextOffNoUnit));
  }
}

void zelCFWWelcome::ShowLastUpdate() {
  const auto& serial_of = Sheet()->Setup().unit_serial;
  const std::optional<std::string> serial = serial_of ? serial_of() : std::nullopt;
  if (!serial) {
    last_update_->clear();
    return;
  }
  const std::optional<AttemptRecord> last = LastEndedAttempt(*serial);
  last_update_->setText(QString::fromStdString(
      last ? FormatText(LoadLanguageString(text_id::kWelcomeLastUpdate), last->ended_utc.empty() ? last->started_utc : last->ended_utc,
                        last->outcome)
           : LoadLanguageString(text_id::kWelcomeNeverUpdated)));
}

void zelCFWWelcome::SayWhyNextIsOff(const std::string& why) {
  why_next_off_->setText(QString::fromStdString(why));
  why_next_off_->setVisible(!why.empty());
}

void zelCFWWelcome::OpenMakerLink() {
  // The address comes from the settings: only a web address is handed to
  // the desktop, never a file or another program's scheme.
  const QUrl url(QString::fromStdString(Sheet()->Setup().maker_url));
  if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
    QDesktopServices::openUrl(url);
  }
}

bool zelCFWWelcome::eventFilter(QObject* watched, QEvent* event) {
  if (watched == link_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    OpenMakerLink();
    return true;
  }
  // Space opens it, as it presses a focused button; Enter stays the
  // wizard's, for its default button (Next)
  if (watched == link_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
    OpenMakerLink();
    return true;
  }
  return zelFWPageBase::eventFilter(watched, event);
}

void zelCFWWelcome::ForwardHelpRequest() {
  QWidget* top = window();
  // The page is its own window when it sits in no wizard, and then there is no owner to ask.
  if (top == nullptr || top == this) return;
  if (QWidget* owner = top->parentWidget()) {
    HelpRequestEvent request;
    // sendEvent delivers before returning, so the request can live on the stack.
    QCoreApplication::sendEvent(owner, &request);
  }
}

}  // namespace zelfw
