#include "app/wizard/wizard_start.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <cstdint>

#include "app/program_start.h"
#include "app/wizard/device_sources.h"
#include "app/wizard/qt_translations.h"
#include "device/fw_rapi.h"
#include "device/usb/usb_notify.h"
#include "platform/lang/language.h"
#include "platform/settings/settings_store.h"
#include "run/update_worker.h"
#include "ui/fw_sheet.h"
#include "ui/resource_ids.h"

namespace zelfw {
namespace {

constexpr const char* kDefaultWebAddress = "https://www.dunvarro.com/";

int ShowError(const QString& text) {
  QMessageBox::critical(nullptr, QStringLiteral("Error"), text);
  return 1;
}

}  // namespace

int RunWizard(int argc, char** argv, const WizardExtras& extras) {
  CLI::App cli{"Updates the firmware and content of a handheld GPS unit"};
  std::string unit;
  std::string package_dir;
  cli.add_option("--unit", unit, "The unit: sim:FOLDER for a simulated unit");
  cli.add_option("--package-dir", package_dir,
                 "Folder of zelFWUpd.xml and License.rtf (default: the program's folder)");
  if (extras.add_options) extras.add_options(cli);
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

  const std::string program_dir = ProgramDir();
  const uint16_t lang_id = UserDefaultLangId();
  const LanguageLoadResult languages = LoadLanguageLibraries(program_dir, lang_id);
  if (languages != LanguageLoadResult::kOk) {
    return ShowError(QString::fromUtf8(LanguageLoadMessage(languages)));
  }
  // Qt's own texts (the wizard's buttons, stock dialogs) follow the same language.
  const QtTranslations qt_translations(lang_id);

  UnitChoice choice;
  try {
    choice = StartUnit(unit, program_dir);
  } catch (const std::exception& e) {
    FreeLanguageLibraries();
    return ShowError(QString::fromStdString(e.what()));
  }
  if (!choice.notice.empty()) {
    QMessageBox::information(nullptr, QStringLiteral("zelfwupd"),
                             QString::fromStdString(choice.notice));
  }

  InitResources();
  AddWizardDeviceSources(UsbNotifier(), choice.sim_folder);
  WizardSetup setup;
  setup.program_dir = package_dir.empty() ? program_dir : package_dir;
  setup.maker_url = GetSetting(kSettingWebAddress, kDefaultWebAddress);
  const std::string run_dir = setup.program_dir.string();
  RunOptions run_options;
  run_options.unit_serial = [choice] { return UnitSerial(choice); };
  setup.runner = [run_dir, run_options](UpdateHost& host) {
    return RunUpdate(host, run_dir, run_options);
  };
  if (extras.adjust_setup) extras.adjust_setup(setup);

  int result = 0;
  {
    zelCFWSheet sheet(std::move(setup));
    qt_translations.ApplyTo(sheet);
    sheet.setWindowIcon(QIcon(QString::fromLatin1(kAppIcon256Path)));
    sheet.LoadBanner();
    if (extras.start) extras.start(sheet, choice);
    sheet.exec();
    if (extras.exit_status) result = extras.exit_status();
  }
  ReleaseFWRAPI();
  FreeLanguageLibraries();
  return result;
}

}  // namespace zelfw
