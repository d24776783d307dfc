// The wizard's own buttons in the program's language: Qt's catalog for the
// languages it has, our own texts for the others, English left as Qt has it.
#include <QAbstractButton>
#include <QTest>

#include "app/wizard/qt_translations.h"
#include "platform/lang/language.h"
#include "tests/ui/wizard_fixture.h"

using zelfw::QtTranslations;
using zelfw::uitest::Wizard;

namespace {

constexpr QWizard::WizardButton kButtons[] = {QWizard::BackButton, QWizard::NextButton,
                                              QWizard::FinishButton, QWizard::CancelButton};

QStringList ButtonTexts(uint16_t lang_id) {
  const QtTranslations translations(lang_id);
  Wizard w("2742");
  translations.ApplyTo(*w.sheet);
  w.Show();
  QStringList texts;
  for (QWizard::WizardButton which : kButtons) texts << w.sheet->button(which)->text();
  return texts;
}

}  // namespace

class WizardLanguageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCOMPARE(zelfw::LoadLanguageLibraries(ZELFW_BIN_DIR, 0x0409), zelfw::LanguageLoadResult::kOk);
    english_ = ButtonTexts(0x0409);
    QCOMPARE(english_, (QStringList{"< &Back", "&Next >", "&Finish", "Cancel"}));
  }
  void cleanupTestCase() { zelfw::FreeLanguageLibraries(); }

  void buttonsTranslated_data() {
    QTest::addColumn<int>("langId");
    QTest::addColumn<bool>("qtCatalog");
    QTest::newRow("German") << 0x0407 << true;
    QTest::newRow("Swiss German") << 0x0807 << true;
    QTest::newRow("Danish") << 0x0406 << true;
    QTest::newRow("Spanish") << 0x0C0A << true;
    QTest::newRow("Finnish") << 0x040B << true;
    QTest::newRow("French") << 0x040C << true;
    QTest::newRow("Italian") << 0x0410 << true;
    QTest::newRow("Dutch") << 0x0413 << true;
    QTest::newRow("Norwegian") << 0x0414 << false;
    QTest::newRow("Portuguese") << 0x0816 << false;
    QTest::newRow("Brazilian Portuguese") << 0x0416 << false;
    QTest::newRow("Swedish") << 0x041D << false;
  }

  // Every button differs from English, whichever way it was translated.
  void buttonsTranslated() {
    QFETCH(int, langId);
    QFETCH(bool, qtCatalog);
    QCOMPARE(QtTranslations(static_cast<uint16_t>(langId)).CatalogInstalled(), qtCatalog);
    const QStringList texts = ButtonTexts(static_cast<uint16_t>(langId));
    for (qsizetype i = 0; i < texts.size(); ++i) {
      QVERIFY2(!texts[i].isEmpty() && texts[i] != english_[i], qPrintable(texts[i]));
    }
  }

  void ownTextsSwedish() {
    QCOMPARE(ButtonTexts(0x041D), (QStringList{"< &Bakåt", "&Nästa >", "&Slutför", "Avbryt"}));
  }

  // English, and a language the program does not speak, keep Qt's texts;
  // nothing lingers once a translation has gone.
  void englishUnchanged_data() {
    QTest::addColumn<int>("langId");
    QTest::newRow("English") << 0x0409;
    QTest::newRow("British English") << 0x0809;
    QTest::newRow("Polish") << 0x0415;
  }
  void englishUnchanged() {
    QFETCH(int, langId);
    QCOMPARE(ButtonTexts(static_cast<uint16_t>(langId)), english_);
  }

 private:
  QStringList english_;
};

QTEST_MAIN(WizardLanguageTest)
#include "wizard_language_test.moc"
