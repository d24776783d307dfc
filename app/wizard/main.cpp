// zelfwupd: the update wizard. Loads the language libraries, chooses the
// unit, shows the three-page wizard modally and ends when it closes.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "app/unit_selection.h"
#include "app/wizard/device_sources.h"
#include "app/wizard/qt_translations.h"
#include "app/wizard/screenshot_tour.h"
#include "device/fw_rapi.h"
#include "device/usb/usb_notify.h"
#include "platform/base/error.h"
#include "platform/lang/language.h"
#include "platform/settings/settings_store.h"
#include "run/update_worker.h"
#include "ui/fw_sheet.h"
#include "ui/resource_ids.h"

namespace {

constexpr const char* kDefaultWebAddress = "https://www.dunvarro.com/";

int ShowError(const QString& text) {
  QMessageBox::critical(nullptr, QStringLiteral("Error"), text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Updates the firmware and content of a handheld GPS unit"};
  std::string unit;
  std::string package_dir;
  cli.add_option("--unit", unit, "The unit: sim:FOLDER for a simulated unit");
  cli.add_option("--package-dir", package_dir,
                 "Folder of zelFWUpd.xml and License.rtf (default: the program's folder)");
  // Qt's own options (-platform, -style, ...) pass through to QApplication.
  cli.allow_extras();
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e);
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zelfwupd"));
  QApplication::setDesktopFileName(QStringLiteral("zelfwupd"));

  const std::string program_dir = QCoreApplication::applicationDirPath().toStdString();
  const uint16_t lang_id = zelfw::UserDefaultLangId();
  const zelfw::LanguageLoadResult languages = zelfw::LoadLanguageLibraries(program_dir, lang_id);
  if (languages != zelfw::LanguageLoadResult::kOk) {
    return ShowError(QString::fromUtf8(zelfw::LanguageLoadMessage(languages)));
  }
  // Qt's own texts (the wizard's buttons, stock dialogs) follow the same language.
  const zelfw::QtTranslations qt_translations(lang_id);

  zelfw::UnitChoice choice;
  try {
    choice = zelfw::ChooseUnit(unit);
    zelfw::InstallUnitLink(choice);
  } catch (const std::exception& e) {
    zelfw::FreeLanguageLibraries();
    return ShowError(QString::fromStdString(e.what()));
  }
  if (!choice.notice.empty()) std::fprintf(stderr, "%s\n", choice.notice.c_str());

  zelfw::InitResources();
  zelfw::AddWizardDeviceSources(zelfw::UsbNotifier(), choice.sim_folder);
  zelfw::WizardSetup setup;
  setup.program_dir = package_dir.empty() ? program_dir : package_dir;
  setup.maker_url = zelfw::GetSetting(zelfw::kSettingWebAddress, kDefaultWebAddress);
  const std::string run_dir = setup.program_dir.string();
  setup.runner = [run_dir](zelfw::UpdateHost& host) { zelfw::RunUpdate(host, run_dir); };
  zelfw::ScreenshotTour::WrapRunner(setup.runner);

  int result = 0;
  {
    zelfw::zelCFWSheet sheet(std::move(setup));
    qt_translations.ApplyTo(sheet);
    sheet.setWindowIcon(QIcon(QString::fromLatin1(zelfw::kAppIcon256Path)));
    sheet.LoadBanner();
    zelfw::ScreenshotTour::Start(sheet, choice.sim_folder);
    sheet.exec();
    result = zelfw::ScreenshotTour::ExitCode();
  }
  zelfw::ReleaseFWRAPI();
  zelfw::FreeLanguageLibraries();
  return result;
}
