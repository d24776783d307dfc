#include "app/wizard/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QWizard>

#include <utility>

namespace zelfw {
namespace {

// Low nine bits of a language id: the primary language.
constexpr uint16_t kPrimaryLanguageMask = 0x1FF;

struct ButtonTexts {
  const char* back;
  const char* next;
  const char* commit;
  const char* finish;
  const char* cancel;
  const char* help;
};

// The program's languages other than English: Qt's catalog where it has
// one, else our own button texts. Qt has no Swedish or Norwegian Bokmål
// catalog, and only a Brazilian Portuguese one, while Pt.dll is European.
struct LanguageRow {
  uint16_t primary;
  const char* qt_catalog;
  ButtonTexts own;
};
constexpr LanguageRow kLanguages[] = {
    {0x07, "qtbase_de", {}},
    {0x06, "qtbase_da", {}},
    {0x0A, "qtbase_es", {}},
    {0x0B, "qtbase_fi", {}},
    {0x0C, "qtbase_fr", {}},
    {0x10, "qtbase_it", {}},
    {0x13, "qtbase_nl", {}},
    {0x14, nullptr, {"< &Tilbake", "&Neste >", "&Utfør", "&Fullfør", "Avbryt", "&Hjelp"}},
    {0x16, nullptr, {"< &Retroceder", "&Seguinte >", "&Confirmar", "&Concluir", "Cancelar", "&Ajuda"}},
    {0x1D, nullptr, {"< &Bakåt", "&Nästa >", "&Verkställ", "&Slutför", "Avbryt", "&Hjälp"}},
};

const LanguageRow* FindLanguage(uint16_t primary) {
  for (const LanguageRow& row : kLanguages)
    if (row.primary == primary) return &row;
  return nullptr;
}

}  // namespace

QtTranslations::QtTranslations(uint16_t lang_id)
    : primary_(static_cast<uint16_t>(lang_id & kPrimaryLanguageMask)) {
  const LanguageRow* row = FindLanguage(primary_);
  if (row == nullptr || row->qt_catalog == nullptr) return;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  installed_ = translator_.load(QString::fromLatin1(row->qt_catalog), folder) &&
               QCoreApplication::installTranslator(&translator_);
}

QtTranslations::~QtTranslations() {
  if (installed_) QCoreApplication::removeTranslator(&translator_);
}

void QtTranslations::ApplyTo(QWizard& wizard) const {
  const LanguageRow* row = FindLanguage(primary_);
  if (row == nullptr || row->qt_catalog != nullptr) return;
  const ButtonTexts& t = row->own;
  const std::pair<QWizard::WizardButton, const char*> buttons[] = {
      {QWizard::BackButton, t.back},     {QWizard::NextButton, t.next},
      {QWizard::CommitButton, t.commit}, {QWizard::FinishButton, t.finish},
      {QWizard::CancelButton, t.cancel}, {QWizard::HelpButton, t.help},
  };
  for (const auto& [which, text] : buttons) wizard.setButtonText(which, QString::fromUtf8(text));
}

}  // namespace zelfw
