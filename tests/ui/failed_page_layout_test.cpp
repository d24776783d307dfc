// The failed progress page at the wizard's default size, laid out
// offscreen in every language for every reason the table gives: the status
// line, the plain reason, the heading, the engine's text and the log's path
// are all shown whole, none over another, and nothing needs scrolling.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>

#include "platform/base/failure_kind.h"
#include "platform/lang/language.h"
#include "run/failure_reason.h"
#include "tests/ui/wizard_fixture.h"
#include "ui/fw_licence.h"
#include "ui/fw_page.h"

using zelfw::FailureKind;
using zelfw::zelCFWSheet;
using zelfw::uitest::UnitPath;
using zelfw::uitest::Wizard;

namespace {

QString Lang(uint32_t id) { return QString::fromStdString(zelfw::LoadLanguageString(id)); }

struct Language {
  const char* name;
  uint16_t id;
};
constexpr Language kLanguages[] = {{"en", 0x0409}, {"de", 0x0407}, {"fr", 0x040C}, {"es", 0x0C0A},
                                   {"it", 0x0410}, {"nl", 0x0413}, {"pt", 0x0816}, {"da", 0x0406},
                                   {"no", 0x0414}, {"sv", 0x041D}, {"fi", 0x040B}};

// As long as the engine's texts get: a PC path deep in a home folder and a
// second line, as the lock's and the journal's refusals have.
const std::string kLongEngineText =
    "Couldn't write /home/a-rather-long-user-name/.local/state/zelfwupd/2731ABCDEFGH.journal on "
    "this computer: Read-only file system\nAnother update of unit 2731ABCDEFGH is running "
    "(process 4194304). Nothing was changed; wait until it has ended, then start this update again.";

// Every reason of the table: each kind the program tells, the unit's own
// answers, a lost link, a unit without room for a long path.
std::vector<zelfw::UpdateOutcome> EveryReason() {
  std::vector<zelfw::UpdateOutcome> outcomes;
  for (int k = static_cast<int>(FailureKind::kUntold) + 1;
       k <= static_cast<int>(zelfw::kLastFailureKind); ++k) {
    zelfw::UpdateOutcome o;
    o.failure_text = kLongEngineText;
    o.failure_kind = static_cast<FailureKind>(k);
    outcomes.push_back(o);
  }
  for (const char* text : {"Fail call remote function zelFWSysUpdate Error=17",
                           "Fail call remote function zelFWSysNandWrite Error=7f",
                           "Fail call remote function zelFWSysSetRecord Error=1f",
                           "Couldn't copy file to unit (70)", "Something nobody expected"}) {
    zelfw::UpdateOutcome o;
    o.failure_text = text;
    outcomes.push_back(o);
  }
  zelfw::UpdateOutcome pulled;
  pulled.failure_text = kLongEngineText;
  pulled.disconnected = true;
  outcomes.push_back(pulled);
  zelfw::UpdateOutcome no_room;
  no_room.failure_text = "There are no space required for this file.";
  no_room.failure_kind = FailureKind::kNoRoom;
  no_room.no_room = zelfw::NoRoom{"\\HDD\\MAPS\\Europe-Western-and-Central-2027.img", "\\HDD",
                                  uint64_t{123456789012}};
  outcomes.push_back(no_room);
  return outcomes;
}

// The widget lies inside the window's visible area.
bool InsideWindow(const QWidget* widget) {
  const QWidget* top = widget->window();
  const QRect rect(widget->mapTo(top, QPoint(0, 0)), widget->size());
  return top->rect().contains(rect);
}

}  // namespace

class FailedPageLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanupTestCase() { zelfw::FreeLanguageLibraries(); }

  void everythingIsShownWholeInEveryLanguage() {
    for (const Language& language : kLanguages) {
      QCOMPARE(zelfw::LoadLanguageLibraries(ZELFW_BIN_DIR, language.id), zelfw::LanguageLoadResult::kOk);
      for (const zelfw::UpdateOutcome& outcome : EveryReason()) {
        const std::optional<zelfw::FailureReason> reason = zelfw::ExplainOutcome(outcome);
        QVERIFY(reason);
        const QByteArray where = QByteArray(language.name) + " " + reason->kind.c_str();
        Wizard w("2742");
        w.source->present = std::vector<std::string>{UnitPath("2742ABC")};
        w.Show();
        const QSize default_size = w.sheet->size();
        w.sheet->next();
        w.Settle();
        w.sheet->Licence()->findChild<QCheckBox*>(QStringLiteral("ctl1014"))->click();
        w.Settle();
        w.sheet->next();
        w.Settle();
        QTRY_VERIFY(w.run->Started());
        w.run->Release(outcome);
        QTRY_VERIFY(w.sheet->Progress()->Outcome().has_value());
        w.Settle();

        zelfw::zelCFWPage* page = w.sheet->Progress();
        auto* status = page->findChild<QLabel*>(QStringLiteral("ctl1007"));
        auto* box = page->findChild<QPlainTextEdit*>(QStringLiteral("ctl1006"));
        auto* log_path = page->findChild<QLabel*>(QStringLiteral("ctl1022"));
        auto* overall = page->findChild<QProgressBar*>(QStringLiteral("ctl1005"));
        QVERIFY2(status->text() == Lang(zelfw::text_id::kReasonStatusFailed), where);
        const QString text = box->toPlainText();
        QVERIFY2(text.startsWith(QString::fromStdString(reason->text)), where);
        // the engine's text under its heading, unless it is the plain reason itself
        if (reason->detail != reason->text)
          QVERIFY2(text.contains(Lang(zelfw::text_id::kReasonDetailLabel)), where);
        QVERIFY2(text.contains(QString::fromStdString(reason->detail)), where);
        // the whole report is in view: nothing to scroll to
        QVERIFY2(box->verticalScrollBar()->maximum() == 0, where);
        // the status above the box, the log's path below it with room to spare, the bars below
        QVERIFY2(status->geometry().bottom() < box->geometry().top(), where);
        QVERIFY2(log_path->isVisible(), where);
        QVERIFY2(box->geometry().bottom() + 2 < log_path->geometry().top(), where);
        QVERIFY2(log_path->height() >= log_path->heightForWidth(log_path->width()), where);
        QVERIFY2(log_path->geometry().bottom() < overall->geometry().top(), where);
        for (const QWidget* widget : {static_cast<QWidget*>(status), static_cast<QWidget*>(box),
                                      static_cast<QWidget*>(log_path), static_cast<QWidget*>(overall)})
          QVERIFY2(InsideWindow(widget), where);
        // the window may have grown to show it, never shrunk, and still fits a small screen
        QVERIFY2(w.sheet->width() == default_size.width(), where);
        QVERIFY2(w.sheet->height() >= default_size.height() && w.sheet->height() <= 768, where);
      }
    }
  }
};

QTEST_MAIN(FailedPageLayoutTest)
#include "failed_page_layout_test.moc"
