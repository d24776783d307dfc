// The wizard's pages on the offscreen platform: the welcome page's button
// rule, unit arrivals and removals, the agreement check box, the progress
// page's buttons around an update run and what it shows when the run ends.
#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "app/wizard/stop_on_request.h"
#include "package/signing/package_signature.h"
#include "package/signing/sha256.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "run/history/history_store.h"
#include "platform/base/stop_request.h"
#include "tests/support/test_keys.h"
#include "tests/ui/wizard_fixture.h"
#include "ui/fw_licence.h"
#include "ui/fw_page.h"
#include "ui/fw_welcome.h"
#include "ui/wizard_buttons.h"

using zelfw::DeviceEvent;
using zelfw::zelCFWSheet;
using zelfw::uitest::SteppedRun;
using zelfw::uitest::UnitPath;
using zelfw::uitest::Wizard;

namespace {

// Needs the language libraries that initTestCase loads.
QString Lang(uint32_t id) { return QString::fromStdString(zelfw::LoadLanguageString(id)); }

QByteArray FileBytes(const std::string& path) {
  QFile file(QString::fromStdString(path));
  // A file that cannot be opened gives an empty array, the same as an empty file.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reaches the agreement page with a matching unit plugged in.
void ToAgreement(Wizard& w) {
  // The unit is in the device set before the sheet is shown and no arrival is pushed, so the
  // welcome page finds it by its own detection. The package has to be for 2742 or Next stays
  // disabled.
  w.source->present = std::vector<std::string>{UnitPath("2742ABC")};
  w.Show();
  w.sheet->next();
  w.Settle();
  // A failed QCOMPARE returns from this helper only; the calling test is marked failed but goes
  // on.
  QCOMPARE(w.sheet->currentId(), int(zelCFWSheet::kLicencePage));
}

void ToProgress(Wizard& w) {
  ToAgreement(w);
  // click() emits clicked as a user's click does, whereas setChecked() would change the box
  // without that signal.
  w.sheet->Licence()->findChild<QCheckBox*>(QStringLiteral("ctl1014"))->click();
  w.Settle();
  w.sheet->next();
  w.Settle();
  QCOMPARE(w.sheet->currentId(), int(zelCFWSheet::kProgressPage));
  // The run starts on another thread, so its start is polled for. Once Started() is true the run
  // waits until the test calls Release, and the page stays in its running state until then.
  QTRY_VERIFY(w.run->Started());
  w.Settle();
}

}  // namespace

class WizardTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCOMPARE(zelfw::LoadLanguageLibraries(ZELFW_BIN_DIR, 0x0409), zelfw::LanguageLoadResult::kOk);
    // Set before a wizard exists, so the log goes to a temporary folder and not to the current
    // one.
    zelfw::SetLogFilePath(log_dir_.filePath(QStringLiteral("zelFWUpd.log")).toStdString());
  }
  void cleanupTestCase() { zelfw::FreeLanguageLibraries(); }

  // The welcome page says when the connected unit was last updated on this
  // computer and how it ended, or that it never was.
  void welcomePageShowsTheUnitsLastUpdate() {
    QTemporaryDir state;
    ::setenv("XDG_STATE_HOME", state.path().toUtf8().constData(), 1);
    {
      zelfw::HistoryStore store(zelfw::HistoryStore::DefaultFile());
      zelfw::AttemptRecord r;
      r.id = "a1";
      r.serial = "2742ABC";
      r.started_utc = "2027-01-02T10:00:00Z";
      r.ended_utc = "2027-01-02T10:20:00Z";
      r.outcome = "finished";
      r.host = r.user = r.program_version = "x";
      store.Begin(r);
    }
    for (const char* serial : {"2742ABC", "2742NEW"}) {
      Wizard w(std::string("2742"));
      *w.unit_serial = serial;
      w.source->present = std::vector<std::string>{UnitPath(serial)};
      w.Show();
      w.Settle();
      const auto* line = w.sheet->Welcome()->findChild<QLabel*>(QStringLiteral("ctl1032"));
      QVERIFY(line);
      QCOMPARE(line->text(), std::string(serial) == "2742ABC"
                                 ? QStringLiteral("Last updated on this computer: 2027-01-02T10:20:00Z (UTC), finished.")
                                 : Lang(10777));
    }
    ::unsetenv("XDG_STATE_HOME");
  }

  // SIGTERM (a desktop ending the session, a service manager) while the run
  // goes: the run is asked to stop at its next safe point, the wizard stays
  // until the worker has let go, then closes; without a run it closes at once.
  void aSignalStopsTheRunAtItsSafePointThenCloses() {
    {
      Wizard w(std::string("2742"));
      ToProgress(w);
      zelfw::StopOnRequest stop(*w.sheet);
      ::raise(SIGTERM);
      QTRY_VERIFY(zelfw::StopRequested());
      w.Settle();
      QVERIFY(w.sheet->isVisible());
      w.run->Release(SteppedRun::Outcome::kFailed);
      QTRY_VERIFY(!w.sheet->isVisible());
    }
    zelfw::ClearStopRequest();
    {
      Wizard w(std::string("2742"));
      ToAgreement(w);
      zelfw::StopOnRequest stop(*w.sheet);
      ::raise(SIGHUP);
      QTRY_VERIFY(!w.sheet->isVisible());
    }
    zelfw::ClearStopRequest();
  }

  void welcomeButtonRule_data() {
    // An empty target stands for a wizard without a package file. The unit's model is the first
    // four characters of its serial, so 2742ABC is a 2742.
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("identified");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("packageShows");
    QTest::addColumn<QString>("unitShows");
    QTest::addColumn<bool>("next");
    QTest::newRow("same model") << "2742" << true << true << "2742ABCDEFGHIJK" << "2742" << "2742" << true;
    QTest::newRow("other model") << "2742" << true << true << "2746ABC" << "2742" << "2746" << false;
    // Target 0000 accepts whatever unit is there, even one whose model could not be read.
    QTest::newRow("every model, unidentified") << "0000" << true << false << "" << "0000" << "Unknown" << true;
    // The codes are compared, not the names shown: both sides read "Unknown", but 1234 equals
    // 1234, so Next is offered.
    QTest::newRow("unknown but equal") << "1234" << true << true << "1234XYZ" << "Unknown" << "Unknown" << true;
    QTest::newRow("no unit") << "2742" << false << true << "" << "2742" << "" << false;
    // Without a package there is nothing to install, so a known unit alone does not enable Next.
    QTest::newRow("no package") << "" << true << true << "2742ABC" << "Unknown" << "2742" << false;
  }

  void welcomeButtonRule() {
    QFETCH(QString, target);
    QFETCH(bool, present);
    QFETCH(bool, identified);
    QFETCH(QString, serial);
    QFETCH(QString, packageShows);
    QFETCH(QString, unitShows);
    QFETCH(bool, next);
    Wizard w(target.isEmpty() ? std::nullopt : std::optional(target.toStdString()));
    if (present && identified) {
      w.source->present = std::vector<std::string>{UnitPath(serial.toStdString())};
    } else if (present) {
      // A unit arrives, but the device set cannot be read back.
      w.source->present.reset();
      w.source->Push(DeviceEvent::Kind::kArrival, UnitPath("2742ABC"));
    }
    w.Show();
    QTRY_COMPARE(w.sheet->m_devicePresent, present ? 1 : 0);
    w.Settle();

    const QWidget* page = w.sheet->Welcome();
    QCOMPARE(w.Text(page, 1016), Lang(10300) + packageShows);
    QCOMPARE(w.Text(page, 1017), present ? Lang(10302) + unitShows : QString());
    QCOMPARE(w.Text(page, -1), present ? QString() : Lang(10303));
    QCOMPARE(w.Buttons(), next ? unsigned(zelfw::kWizardNext) : unsigned(zelfw::kWizardNone));
    QCOMPARE(w.NextEnabled(), next);
    QVERIFY(!w.sheet->button(QWizard::BackButton)->isEnabled());
    QVERIFY(!w.CancelVisible());
    if (present && !identified) QCOMPARE(w.sheet->m_modelCode, std::optional<std::string>("-1"));
    // beside those lines the page says why Next is off, and says nothing when it is on
    const QString why = w.Text(page, zelfw::zelCFWWelcome::kWhyNextOffId);
    if (next) QCOMPARE(why, QString());
    else if (!present) QCOMPARE(why, Lang(zelfw::text_id::kNextOffNoUnit));
    else if (target.isEmpty()) QCOMPARE(why, Lang(zelfw::text_id::kNextOffNoTargetModel));
    else
      QCOMPARE(why, QString::fromStdString(zelfw::FormatText(
                        zelfw::LoadLanguageString(zelfw::text_id::kNextOffModelMismatch),
                        packageShows.toStdString(), unitShows.toStdString())));
  }

  // The welcome page names the key that signed the package, warns of an
  // unsigned one, and offers a package the update would refuse to no unit.
  void welcomeNamesTheSigner_data() {
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("shows");
    QTest::addColumn<bool>("next");
    const QString signed_by = QString::fromStdString(
        zelfw::FormatText(zelfw::LoadLanguageString(10670), std::string("maker.pem")));
    QTest::newRow("signed") << "signed" << signed_by << true;
    QTest::newRow("unsigned") << "unsigned" << Lang(10671) << true;
    QTest::newRow("changed after signing")
        << "changed" << QString::fromStdString(zelfw::FormatText(zelfw::LoadLanguageString(10675),
                                                                 std::string("License.rtf")))
        << false;
  }
  void welcomeNamesTheSigner() {
    QFETCH(QString, package);
    QFETCH(QString, shows);
    QFETCH(bool, next);
#ifndef ZELFW_TEST_HOOKS
    QSKIP("this build leaves out the ZELFW_SYSTEM_ROOT test hook");
#endif
    QTemporaryDir keys;
    const std::filesystem::path root = keys.path().toStdString();
    qputenv("ZELFW_SYSTEM_ROOT", (root / "sys").c_str());
    qputenv("XDG_CONFIG_HOME", (root / "config").c_str());
    qputenv("ZELFW_SETTINGS", (root / "registry.ini").c_str());
    const auto pair = zelfw::testing::MakeEd25519KeyPair(root, "maker");
    std::filesystem::create_directories(root / "sys/etc/zelfwupd/keys");
    std::filesystem::copy_file(pair.public_pem, root / "sys/etc/zelfwupd/keys/maker.pem");

    Wizard w(std::string("2742"));
    if (package != QLatin1String("unsigned"))
      zelfw::SignPackage(w.dir.path().toStdString(), pair.private_pem.string());
    if (package == QLatin1String("changed")) {
      QFile licence(w.dir.filePath(QStringLiteral("License.rtf")));
      QVERIFY(licence.open(QIODevice::Append));
      licence.write("x");
    }
    w.source->present = std::vector<std::string>{UnitPath("2742ABC")};
    w.Show();
    w.Settle();
    QCOMPARE(w.Text(w.sheet->Welcome(), zelfw::zelCFWWelcome::kSignatureLineId), shows);
    QCOMPARE(w.NextEnabled(), next);
    qunsetenv("ZELFW_SYSTEM_ROOT");
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("ZELFW_SETTINGS");
  }

  void arrivalRefreshesWelcomeOnce() {
    Wizard w("2742");
    w.Show();
    QVERIFY(!w.NextEnabled());
    QCOMPARE(w.Text(w.sheet->Welcome(), -1), Lang(10303));

    // The set is updated before the event is pushed, because the page reads the unit's model from
    // the set when the arrival reaches it.
    w.source->present = std::vector<std::string>{UnitPath("2742ABC")};
    w.source->Push(DeviceEvent::Kind::kArrival, UnitPath("2742ABC"));
    QTRY_VERIFY(w.NextEnabled());
    QCOMPARE(w.Text(w.sheet->Welcome(), 1017), Lang(10302) + "2742");
    QCOMPARE(w.Text(w.sheet->Welcome(), -1), QString());

    // A second arrival changes nothing: the page is not read again.
    w.source->present = std::vector<std::string>{UnitPath("2746ABC")};
    // The set now names a 2746 alone, so reading it again would change the line to 2746 and
    // disable Next.
    w.source->Push(DeviceEvent::Kind::kArrival, UnitPath("2746ABC"));
    // Two entries prove that the second arrival was handled; without this wait the unchanged text
    // below would prove nothing.
    QTRY_COMPARE(w.notifier.Entries().size(), size_t(2));
    w.Settle();
    QCOMPARE(w.Text(w.sheet->Welcome(), 1017), Lang(10302) + "2742");
    QVERIFY(w.NextEnabled());

    w.source->present = std::vector<std::string>{};
    // One removal is enough to disable Next, although the 2746 was never reported as removed.
    w.source->Push(DeviceEvent::Kind::kRemoval, UnitPath("2742ABC"));
    QTRY_VERIFY(!w.NextEnabled());
    QCOMPARE(w.Text(w.sheet->Welcome(), 1017), QString());
  }

  void removalOnAgreementReturnsToWelcome() {
    Wizard w("2742");
    ToAgreement(w);
    w.source->present = std::vector<std::string>{};
    // No call to back() is made here: the removal itself has to bring the wizard to the welcome
    // page, which then shows that no unit is there.
    w.source->Push(DeviceEvent::Kind::kRemoval, UnitPath("2742ABC"));
    QTRY_COMPARE(w.sheet->currentId(), int(zelCFWSheet::kWelcomePage));
    w.Settle();
    QCOMPARE(w.Text(w.sheet->Welcome(), -1), Lang(10303));
    QCOMPARE(w.Buttons(), unsigned(zelfw::kWizardNone));
    QVERIFY(!w.NextEnabled());
  }

  void arrivalOnAgreementReturnsToWelcome() {
    Wizard w("2742");
    ToAgreement(w);
    // As after a second unit of two was pulled out while this page showed.
    w.sheet->m_devicePresent = 0;
    // With the flag at 0 this arrival counts as a change from absent to present. The set still
    // holds the unit from ToAgreement, so the welcome page can offer Next again.
    w.source->Push(DeviceEvent::Kind::kArrival, UnitPath("2742ABC"));
    QTRY_COMPARE(w.sheet->currentId(), int(zelCFWSheet::kWelcomePage));
    w.Settle();
    QVERIFY(w.NextEnabled());
  }

  void agreementCheckBoxRule() {
    Wizard w("2742");
    ToAgreement(w);
    auto* agree = w.sheet->Licence()->findChild<QCheckBox*>(QStringLiteral("ctl1014"));
    QCOMPARE(agree->text(), Lang(10308));
    // Next is missing until the box is ticked, while Back is there from the start.
    QCOMPARE(w.Buttons(), unsigned(zelfw::kWizardBack));
    QVERIFY(w.sheet->button(QWizard::BackButton)->isEnabled());
    QVERIFY(!w.NextEnabled());
    QVERIFY(!w.CancelVisible());

    agree->click();
    w.Settle();
    QCOMPARE(w.Buttons(), unsigned(zelfw::kWizardBack | zelfw::kWizardNext));
    QVERIFY(w.NextEnabled());
    // The second click clears the box and must take Next away again.
    agree->click();
    w.Settle();
    QVERIFY(!w.NextEnabled());
    agree->setCheckState(Qt::PartiallyChecked);  // counts as checked
    // setCheckState does not emit clicked, so the signal is raised by hand to make the page look
    // at the new state.
    agree->clicked();
    w.Settle();
    QVERIFY(w.NextEnabled());
    agree->setCheckState(Qt::Checked);

    // Back re-runs the welcome page's detection; the box keeps its state.
    w.source->present = std::vector<std::string>{UnitPath("2742ZZZ")};
    // A marker that detection has to overwrite; if Back merely showed the old page, "stale" would
    // still be there.
    w.sheet->m_modelCode = "stale";
    w.sheet->back();
    w.Settle();
    QCOMPARE(w.sheet->m_modelCode, std::optional<std::string>("2742"));
    w.sheet->next();
    w.Settle();
    QVERIFY(agree->isChecked());
    // The page works out its buttons again on entry: the box is still checked, so Next is there
    // without another click.
    QCOMPARE(w.Buttons(), unsigned(zelfw::kWizardBack | zelfw::kWizardNext));
    QVERIFY(w.NextEnabled());
  }

  void agreementTextLoadedOnce() {
    Wizard w("2742");
    ToAgreement(w);
    auto* text = w.sheet->Licence()->findChild<QTextBrowser*>(QStringLiteral("ctl1013"));
    QVERIFY(text->isReadOnly());
    QVERIFY(text->toPlainText().contains(QStringLiteral("Terms of use.")));
    // With the file gone, a second load could not produce the text, so finding it again shows that
    // the first load was kept.
    QFile::remove(w.dir.filePath(QStringLiteral("License.rtf")));
    w.sheet->back();
    w.Settle();
    w.sheet->next();
    w.Settle();
    QVERIFY(text->toPlainText().contains(QStringLiteral("Terms of use.")));

    // A missing licence does not block the page: the text is empty and still counts as loaded.
    Wizard bare("2742", /*with_licence=*/false);
    ToAgreement(bare);
    QVERIFY(bare.sheet->Licence()->findChild<QTextBrowser*>(QStringLiteral("ctl1013"))
                ->toPlainText()
                .isEmpty());
    QVERIFY(bare.sheet->Licence()->m_bTextLoaded);
  }

  // The agreement shown is the one checked: an agreement that is not the
  // one the package's maker signed is neither shown nor can be agreed to.
  void agreementNotTheSignedOneIsRefused() {
    Wizard w("2742");
    w.source->present = std::vector<std::string>{UnitPath("2742ABC")};
    w.Show();
    zelfw::PackageSignature signature;
    signature.state = zelfw::SignatureState::Signed;
    signature.files.push_back({"License.rtf", {"License.rtf", 5, zelfw::Sha256Of("other")}});
    w.sheet->m_packageSignature = signature;
    w.sheet->next();
    w.Settle();
    auto* text = w.sheet->Licence()->findChild<QTextBrowser*>(QStringLiteral("ctl1013"));
    auto* agree = w.sheet->Licence()->findChild<QCheckBox*>(QStringLiteral("ctl1014"));
    QVERIFY(text->toPlainText().contains(QStringLiteral("License.rtf does not match the package's manifest")));
    QVERIFY(!text->toPlainText().contains(QStringLiteral("Terms of use.")));
    QVERIFY(!agree->isEnabled());
    agree->setCheckState(Qt::Checked);
    w.Settle();
    QVERIFY(!w.NextEnabled());
  }

  void progressDuringAndAfterCompletedRun() {
    Wizard w("2742");
    ToProgress(w);
    const QWidget* page = w.sheet->Progress();
    // These texts are there as soon as the page is shown; the ones below come from the worker and
    // need polling.
    QCOMPARE(w.Text(page, 1017), Lang(10304));
    QCOMPARE(w.Text(page, 1020), Lang(10307));
    // Output the worker sent reaches the widgets at the next display tick.
    QTRY_COMPARE(w.Text(page, 1007), Lang(10010));
    // The stepIcon property holds the kind of icon shown. ctl1009 is the widget for step 0, which
    // SteppedRun sets to Running before it waits.
    QTRY_COMPARE(page->findChild<QWidget*>(QStringLiteral("ctl1009"))->property("stepIcon").toInt(),
                 int(zelfw::StepIconKind::Running));
    // Finish is shown but greyed out, so the user sees where the page will end without being able
    // to leave early.
    QCOMPARE(w.Buttons(), unsigned(zelfw::kWizardDisabledFinish));
    QVERIFY(w.sheet->button(QWizard::FinishButton)->isVisible());
    QVERIFY(!w.sheet->button(QWizard::FinishButton)->isEnabled());
    QVERIFY(!w.sheet->button(QWizard::BackButton)->isEnabled());
    QVERIFY(!w.CancelVisible());

    // Nothing closes the wizard while the update runs.
    w.sheet->reject();
    w.sheet->close();
    // Escape is the third way to dismiss a dialog, after reject() and close(); the sheet must
    // withstand all of them.
    QTest::keyClick(w.sheet.get(), Qt::Key_Escape);
    w.Settle();
    QVERIFY(w.sheet->isVisible());
    // A unit pulled out meanwhile is only recorded.
    w.source->Push(DeviceEvent::Kind::kRemoval, UnitPath("2742ABC"));
    // The same removal on the agreement page leads back to the welcome page. Here the flag changes
    // and the page stays, as the run is still going.
    QTRY_COMPARE(w.sheet->m_devicePresent, 0);
    QCOMPARE(w.sheet->currentId(), int(zelCFWSheet::kProgressPage));

    w.run->Release(SteppedRun::Outcome::kFinished);
    // The run calls UpdateFinished before it returns, so the buttons can change while the worker
    // is still running; the two are waited for separately.
    QTRY_COMPARE(w.Buttons(), unsigned(zelfw::kWizardFinish));
    QTRY_VERIFY(!w.sheet->Progress()->WorkerRunning());
    w.Settle();
    QVERIFY(w.sheet->button(QWizard::FinishButton)->isEnabled());
    QVERIFY(!w.CancelVisible());
    // Once the worker has ended its last output is on the page.
    QTRY_VERIFY(w.sheet->Progress()->Outcome().has_value());
    QVERIFY(w.sheet->Progress()->Outcome()->finished);
    // Step 3 is shown by ctl1011, so the number in the widget's name is not 1009 plus the step.
    QCOMPARE(page->findChild<QWidget*>(QStringLiteral("ctl1011"))->property("stepIcon").toInt(),
             int(zelfw::StepIconKind::Done));
    // Enter in the detail box is taken by the box, not by Finish.
    auto* detail = page->findChild<QWidget*>(QStringLiteral("ctl1006"));
    detail->setFocus();
    // Return and the keypad's Enter are different keys in Qt, and either could press a dialog's
    // default button.
    QTest::keyClick(detail, Qt::Key_Return);
    QTest::keyClick(detail, Qt::Key_Enter);
    w.Settle();
    QVERIFY(w.sheet->isVisible());
    // Shown again (restored from the task bar): Finish stays.
    w.sheet->Progress()->hide();
    // Showing the page again must not put back the disabled Finish or start the page over.
    w.sheet->Progress()->show();
    w.Settle();
    QVERIFY(w.sheet->button(QWizard::FinishButton)->isEnabled());
    w.sheet->button(QWizard::FinishButton)->click();
    w.Settle();
    QVERIFY(!w.sheet->isVisible());
    // Finish ends the dialog as accepted, so a caller can tell it from a cancelled one.
    QCOMPARE(w.sheet->result(), int(QDialog::Accepted));
  }

  void progressAfterFailedRun() {
    Wizard w("2742");
    ToProgress(w);
    QVERIFY(!w.CancelVisible());
    w.run->Release(SteppedRun::Outcome::kFailed);
    // The run calls ShowCancel before it returns, so Cancel may appear before the worker has
    // ended.
    QTRY_VERIFY(w.CancelVisible());
    QTRY_VERIFY(!w.sheet->Progress()->WorkerRunning());
    w.Settle();
    // Cancel is not part of this value: it still says disabled Finish although Cancel is now
    // visible.
    QCOMPARE(w.Buttons(), unsigned(zelfw::kWizardDisabledFinish));
    QTRY_VERIFY(w.sheet->Progress()->Outcome().has_value());
    QVERIFY(!w.sheet->Progress()->Outcome()->finished);
    // This text is the one SteppedRun fills in when Release gets no outcome of its own.
    QCOMPARE(w.sheet->Progress()->Outcome()->failure_text, std::string("failed on purpose"));
    QCOMPARE(w.sheet->Progress()->findChild<QWidget*>(QStringLiteral("ctl1009"))
                 ->property("stepIcon")
                 .toInt(),
             int(zelfw::StepIconKind::Failed));
    QVERIFY(!w.sheet->button(QWizard::FinishButton)->isEnabled());
    // Shown again after the failure: Cancel stays the way out.
    w.sheet->Progress()->hide();
    w.sheet->Progress()->show();
    w.Settle();
    QVERIFY(w.CancelVisible());
    QVERIFY(!w.sheet->button(QWizard::FinishButton)->isEnabled());
    // Cancel closes the sheet now that no run is going; during a run reject() left it open.
    w.sheet->button(QWizard::CancelButton)->click();
    w.Settle();
    QVERIFY(!w.sheet->isVisible());
  }

  // How the run ended, told where the user looks: the detail box, grown to
  // show it whole; the log stays as the run wrote it.
  void progressShowsHowTheRunEnded_data() {
    QTest::addColumn<bool>("finished");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("disconnected");
    QTest::addColumn<bool>("undone");
    QTest::addColumn<QString>("detail");

    // The same failure text serves the first two rows, so the disconnected flag alone accounts for
    // their different reasons.
    const QString failure = QStringLiteral("Copying \\HDD\\MAPS\\Regions.idx failed (error 112).");
    const QString label = Lang(zelfw::text_id::kReasonDetailLabel);
    // the plain reason first, the engine's text below it
    QTest::newRow("failed") << false << failure << false << false
                            << QStringList{Lang(zelfw::text_id::kReasonUnknown), QString(), label, failure}
                                   .join(QLatin1Char('\n'));
    QTest::newRow("disconnected")
        << false << failure << true << false
        << QStringList{Lang(zelfw::text_id::kReasonDisconnected), QString(), label, failure}
               .join(QLatin1Char('\n'));
    // The number gets a 0x prefix and is not converted: Error=17 is shown as Error=0x17, not 0x11.
    // This text also selects the image-damaged reason.
    const QString damaged = QStringLiteral("Fail call remote function zelFWSysUpdate Error=17");
    QTest::newRow("image damaged")
        << false << damaged << false << false
        << QStringList{Lang(zelfw::text_id::kReasonImageDamaged), QString(), label,
                       QStringLiteral("Fail call remote function zelFWSysUpdate Error=0x17")}
               .join(QLatin1Char('\n'));
    // a failure the log gave no reason for still gets one
    QTest::newRow("failed without a reason")
        << false << QString() << false << false << Lang(zelfw::text_id::kReasonUnknown);
    // two transactions undone; the expected text is made with the outcome
    QTest::newRow("transactions undone") << true << QString() << false << true << QString();
    // A complete run leaves the detail box empty, unlike the finished run above with undone
    // transactions.
    QTest::newRow("complete") << true << QString() << false << false << QString();
  }

  void progressShowsHowTheRunEnded() {
    QFETCH(bool, finished);
    QFETCH(QString, failure);
    QFETCH(bool, disconnected);
    QFETCH(bool, undone);
    QFETCH(QString, detail);

    zelfw::UpdateOutcome outcome;
    // Release reads finished to choose the path the run takes, and the run then returns this
    // outcome unchanged.
    outcome.finished = finished;
    outcome.failure_text = failure.toStdString();
    outcome.disconnected = disconnected;
    if (undone) {
      // Covers two edge cases: the first reason ends in a line break that must not reach the box,
      // and the second has no file name, so the text for "no files" takes its place.
      outcome.undone = {{3, "\\HDD\\MAPS\\Regions.idx", "The disk is full.\r\n"},
                        {5, "", "Access is denied."}};
      const QString line = Lang(zelfw::text_id::kUndoneTransaction);
      detail = QStringList{Lang(zelfw::text_id::kReasonUndone),
                           QString::fromStdString(zelfw::FormatText(
                               line.toStdString(), 3, std::string("\\HDD\\MAPS\\Regions.idx"),
                               std::string("The disk is full."))),
                           QString::fromStdString(zelfw::FormatText(
                               line.toStdString(), 5, Lang(zelfw::text_id::kNoFiles).toStdString(),
                               std::string("Access is denied.")))}
                   .join(QLatin1Char('\n'));
    }

    Wizard w("2742");
    ToProgress(w);
    auto* open_log = w.sheet->Progress()->findChild<QPushButton*>(QStringLiteral("ctl1021"));
    QVERIFY(open_log != nullptr);
    // The log cannot be opened from the page while the run is still writing it.
    QVERIFY(!open_log->isVisible());
    // Taken while the run waits, so anything the page itself added to the log when reporting the
    // end would show as a difference.
    const QByteArray log = FileBytes(zelfw::LogFilePath());

    w.run->Release(outcome);
    // The outcome is set once the worker has ended; before that the box may not hold the report.
    QTRY_VERIFY(w.sheet->Progress()->Outcome().has_value());
    w.Settle();
    auto* box = w.sheet->Progress()->findChild<QPlainTextEdit*>(QStringLiteral("ctl1006"));
    QCOMPARE(box->toPlainText(), detail);
    // the report grows, but never over the log's path below it: a long one scrolls
    auto* log_path = w.sheet->Progress()->findChild<QLabel*>(QStringLiteral("ctl1022"));
    QVERIFY(log_path != nullptr);
    // Compares the box's last row with the label's first, so even an overlap of a single pixel
    // fails.
    if (log_path->isVisible()) QVERIFY(box->geometry().bottom() < log_path->geometry().top());
    QCOMPARE(FileBytes(zelfw::LogFilePath()), log);
    // Whichever way the run ended, its log can be read.
    QVERIFY(open_log->isVisible());
    QCOMPARE(open_log->text(), Lang(zelfw::text_id::kOpenLog));
    QCOMPARE(w.Buttons(), unsigned(finished ? zelfw::kWizardFinish : zelfw::kWizardDisabledFinish));
    // and where it is
    QVERIFY(log_path->isVisible());
    // The label holds more than the path, hence contains(). The path is made absolute, as a
    // relative one would not tell the user where to look.
    QVERIFY(log_path->text().contains(QString::fromStdString(
        std::filesystem::absolute(zelfw::LogFilePath()).string())));
    if (!finished) {
      auto* status = w.sheet->Progress()->findChild<QLabel*>(QStringLiteral("ctl1007"));
      QCOMPARE(status->text(), Lang(zelfw::text_id::kReasonStatusFailed));
    }
  }

  // A failed run does not leave a bar reading "done": they stop short of
  // full, where the run stopped.
  void barsOfAFailedRunAreNotFull() {
    Wizard w("2742");
    ToProgress(w);
    // Progress is process-wide, so the test can report it in place of the waiting run: 100 of 100
    // fills the bar.
    zelfw::ResetProgress(100);
    zelfw::ReportProgress(100, 100);
    // Takes over the output at once instead of waiting for the next display tick.
    w.sheet->Progress()->ShowLatestOutput();
    auto* overall = w.sheet->Progress()->findChild<QProgressBar*>(QStringLiteral("ctl1005"));
    auto* phase = w.sheet->Progress()->findChild<QProgressBar*>(QStringLiteral("ctl1004"));
    // Makes sure that the bar really was full, or the checks after the failure would pass without
    // showing anything.
    QCOMPARE(overall->value(), 100);
    w.run->Release(SteppedRun::Outcome::kFailed);
    QTRY_VERIFY(w.sheet->Progress()->Outcome().has_value());
    w.Settle();
    // Compared with the bar's own maximum and not with a fixed value, since only "not full" is
    // required.
    QVERIFY(overall->value() < overall->maximum());
    QVERIFY(phase->value() < phase->maximum());
  }

  // Without a program that opens the log, the page shows its path with a
  // Copy button that puts the path on the clipboard.
  void openLogWithoutAViewerOffersThePathToCopy() {
    // The fixture shares viewer with the sheet's open_file callback, so changing it after
    // construction still makes opening fail.
    Wizard w("2742");
    *w.viewer = false;
    ToProgress(w);
    w.run->Release(SteppedRun::Outcome::kFailed);
    QTRY_VERIFY(w.sheet->Progress()->Outcome().has_value());
    w.Settle();
    auto* copy = w.sheet->Progress()->findChild<QPushButton*>(QStringLiteral("ctl1023"));
    // Copy stays hidden until opening the log has failed, even though the run has already ended.
    QVERIFY(!copy->isVisible());
    w.sheet->Progress()->findChild<QPushButton*>(QStringLiteral("ctl1021"))->click();
    const QString path = QString::fromStdString(std::filesystem::absolute(zelfw::LogFilePath()).string());
    auto* log_path = w.sheet->Progress()->findChild<QLabel*>(QStringLiteral("ctl1022"));
    // The label now starts with the notice and ends with the path, while the clipboard must get
    // the path alone.
    QVERIFY(log_path->text().startsWith(Lang(zelfw::text_id::kLogNotOpened)));
    QVERIFY(log_path->text().endsWith(path));
    QVERIFY(copy->isVisible());
    QCOMPARE(copy->text(), Lang(zelfw::text_id::kCopyPath));
    copy->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), path);
  }

  // A log that could not be written (a pipe planted under its name) is said
  // so where the page would name it, and is not offered to be opened.
  void aLogThatCouldNotBeWrittenIsSaidSo() {
    const std::string configured = zelfw::LogFilePath();
    Wizard w("2742");
    const std::string fifo = w.dir.filePath(QStringLiteral("pipe.log")).toStdString();
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    zelfw::SetLogFilePath(fifo);
    ToProgress(w);
    zelfw::AppendLogEntry("an entry the pipe never gets");
    w.run->Release(SteppedRun::Outcome::kFailed);
    QTRY_VERIFY(w.sheet->Progress()->Outcome().has_value());
    w.Settle();
    auto* log_path = w.sheet->Progress()->findChild<QLabel*>(QStringLiteral("ctl1022"));
    auto* open_log = w.sheet->Progress()->findChild<QPushButton*>(QStringLiteral("ctl1021"));
    QVERIFY(log_path->isVisible());
    QVERIFY(log_path->text().startsWith(QStringLiteral("The log could not be written to ")));
    QVERIFY(!open_log->isVisible());
    zelfw::SetLogFilePath(configured);
  }

  // The window's title is the product's name, as the desktop's menu entry.
  void windowTitleIsTheProductName() {
    Wizard w("2742");
    QCOMPARE(w.sheet->windowTitle(), QStringLiteral("Unit Firmware Updater"));
  }

  // The log is handed to the desktop as a file URL of its absolute path,
  // also when the program names it relative to the current folder.
  void openLogHandsTheLogFileToTheDesktop() {
    // Kept so that the process-wide log path can be restored after the relative one has been
    // tried.
    const std::string configured = zelfw::LogFilePath();
    Wizard w("2742");
    ToProgress(w);
    w.run->Release(SteppedRun::Outcome::kFailed);
    QTRY_VERIFY(w.sheet->Progress()->Outcome().has_value());
    w.Settle();
    auto* open_log = w.sheet->Progress()->findChild<QPushButton*>(QStringLiteral("ctl1021"));
    open_log->click();
    // The page has to look up the path at each click; one remembered from the first click would
    // give the same URL twice.
    zelfw::SetLogFilePath("zelFWUpd.log");
    open_log->click();
    zelfw::SetLogFilePath(configured);
    QCOMPARE(w.opened->size(), size_t(2));
    QCOMPARE(w.opened->at(0), QUrl::fromLocalFile(QString::fromStdString(configured)));
    // The fixture's callback only records the URL, so no log needs to exist in the current folder.
    QCOMPARE(w.opened->at(1),
             QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("zelFWUpd.log"))));
    // Still the page's: the wizard stays open and Cancel stays the way out.
    QVERIFY(w.sheet->isVisible());
    QVERIFY(w.CancelVisible());
  }

  void helpRequestGoesToTheOwner() {
    // Stands in for the window that owns the sheet and counts the help events it gets, passing
    // every event on to QWidget.
    struct Owner : QWidget {
      int requests = 0;
      bool event(QEvent* e) override {
        if (e->type() == zelfw::HelpRequestEvent::EventType()) ++requests;
        return QWidget::event(e);
      }
    } owner;
    Wizard w("2742");
    // Qt::Dialog keeps the sheet a window of its own under the new parent. setParent also hides
    // the widget, so Show has to follow.
    w.sheet->setParent(&owner, Qt::Dialog);
    w.Show();
    w.sheet->Welcome()->ForwardHelpRequest();
    QCOMPARE(owner.requests, 1);
    w.sheet->setParent(nullptr, Qt::Dialog);
    w.sheet->Welcome()->ForwardHelpRequest();  // no owner: nothing happens
    QCOMPARE(owner.requests, 1);
  }

 private:
  // Holds the log that the tests share and is removed together with the test object, after the
  // last of them.
  QTemporaryDir log_dir_;
};

QTEST_MAIN(WizardTest)
#include "wizard_test.moc"
