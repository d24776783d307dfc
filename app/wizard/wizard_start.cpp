#include "app/wizard/wizard_start.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/program_start.h"
#include "app/wizard/device_sources.h"
#include "app/wizard/display_check.h"
#include "app/wizard/stop_on_request.h"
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
// Exit statuses of the wizard's start, as --help lists them.
constexpr int kExitNoDisplay = 3;
constexpr int kExitBadCommandLine = 105;
constexpr int kExitUnknownOption = 109;

int ShowError(const QString& text) {
  QMessageBox::critical(nullptr, QStringLiteral("Error"), text);
  return 1;
}

// Qt's own options that take a value. They and their values are left to
// QApplication, so that "-platform offscreen" is not taken for a package.
bool IsQtOptionWithValue(std::string_view arg) {
  static constexpr std::string_view kOptions[] = {
      "platform", "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
      "qwindowicon", "qwindowtitle", "session", "style", "stylesheet", "display",
      "geometry", "title", "name", "qmljsdebugger"};
  if (arg.rfind("--", 0) == 0) arg.remove_prefix(2);
  else if (arg.rfind('-', 0) == 0) arg.remove_prefix(1);
  else return false;
  return std::find(std::begin(kOptions), std::end(kOptions), arg) != std::end(kOptions);
}

// Qt's own options that take no value, or their value after "=".
bool IsQtFlag(std::string_view arg) {
  static constexpr std::string_view kFlags[] = {"reverse", "nograb", "dograb", "sync",
                                                "widgetcount", "testability"};
  if (arg.rfind("--", 0) == 0) arg.remove_prefix(2);
  else if (arg.rfind('-', 0) == 0) arg.remove_prefix(1);
  else return false;
  if (const size_t equals = arg.find('='); equals != std::string_view::npos)
    return IsQtOptionWithValue("-" + std::string(arg.substr(0, equals)));
  return std::find(std::begin(kFlags), std::end(kFlags), arg) != std::end(kFlags);
}

// Whether Qt can reach a display: a platform named on the command line or
// in QT_QPA_PLATFORM, else an X11 or Wayland session.
bool DisplayReachable(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-platform" || arg == "--platform" || arg.rfind("-platform=", 0) == 0 ||
        arg.rfind("--platform=", 0) == 0)
      return true;
  }
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// The command line without Qt's options that take a value.
std::vector<const char*> OwnArguments(int argc, char** argv) {
  std::vector<const char*> own;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && IsQtOptionWithValue(argv[i])) {
      ++i;
      continue;
    }
    own.push_back(argv[i]);
  }
  return own;
}

// The file dialog for a package's zelFWUpd.xml, opened at the folder chosen
// last (the home folder the first time, or when that folder is gone).
std::optional<std::filesystem::path> AskForPackage(const std::filesystem::path& last) {
  std::error_code ec;
  const QString start = !last.empty() && std::filesystem::is_directory(last, ec)
                            ? QString::fromStdString(last.string())
                            : QDir::homePath();
  const QString filter = QString::fromStdString(LoadLanguageString(text_id::kPackageFileType)) +
                         QStringLiteral(" (%1)").arg(QString::fromLatin1(kPackageFileName));
  const QString file = QFileDialog::getOpenFileName(
      nullptr, QString::fromStdString(LoadLanguageString(text_id::kPackageDialogTitle)), start,
      filter);
  if (file.isEmpty()) return std::nullopt;
  return std::filesystem::path(file.toStdString());
}

}  // namespace

int RunWizard(int argc, char** argv, const WizardExtras& extras) {
  CLI::App cli{"Updates the firmware and content of a handheld GPS unit", "zelfwupd"};
  std::string unit;
  std::string package_dir;
  std::string package;
  cli.add_option("package", package,
                 "The update package: its folder or its zelFWUpd.xml (default: the program's "
                 "folder when it holds one, else the package is asked for)");
  cli.add_option("--unit", unit, "The unit: sim:FOLDER for a simulated unit");
  cli.add_option("--package-dir", package_dir,
                 "Folder of zelFWUpd.xml and License.rtf (default: the program's folder)")
      ->excludes("package");
  if (extras.add_options) extras.add_options(cli);
  cli.set_version_flag("-V,--version", std::string("zelfwupd ") + ProgramVersion());
  cli.footer(
      "Exit status:\n"
      "  0    the wizard was closed (Finish, Cancel, or no package chosen)\n"
      "  1    an error was shown (no language libraries, no package, a bad unit)\n"
      "  3    there is no display to show the wizard on\n"
      "  105 and up  a bad command line (109: an unknown option)");
  // Qt's own options (-platform, -style, ...) pass through to QApplication;
  // anything else that is left is refused.
  cli.allow_extras();
  try {
    std::vector<const char*> own = OwnArguments(argc, argv);
    cli.parse(static_cast<int>(own.size()), own.data());
  } catch (const CLI::ParseError& e) {
    const int code = cli.exit(e);
    return code > 0 && code < kExitBadCommandLine ? kExitBadCommandLine : code;
  }
  for (const std::string& extra : cli.remaining()) {
    if (IsQtFlag(extra)) continue;
    std::fprintf(stderr, "zelfwupd: %s: %s\nRun with --help for more information.\n",
                 extra.rfind('-', 0) == 0 ? "unknown option" : "unexpected argument", extra.c_str());
    return kExitUnknownOption;
  }
  const std::string program_dir = ProgramDir();
  if (!DisplayReachable(argc, argv)) {
    // said in the user's language when the libraries are there; Qt would
    // abort with its own message
    const bool texts = LoadLanguageLibraries(program_dir) == LanguageLoadResult::kOk;
    const std::string text = texts ? LoadLanguageString(text_id::kWizardNoDisplay) : std::string();
    std::fprintf(stderr, "zelfwupd: %s\n",
                 text.empty() ? "There is no display to show the wizard on (neither DISPLAY nor "
                                "WAYLAND_DISPLAY is set). Start it from a desktop session, or run "
                                "the update with zelfwupd-cli."
                              : text.c_str());
    FreeLanguageLibraries();
    return kExitNoDisplay;
  }
  if (const std::optional<std::string> display = DisplayThatCannotBeOpened(argc, argv)) {
    // Qt would abort with its own words; this is said in the user's
    const bool texts = LoadLanguageLibraries(program_dir) == LanguageLoadResult::kOk;
    const std::string text =
        texts ? FormatText(LoadLanguageString(text_id::kWizardDisplayNotOpened), *display)
              : std::string();
    std::fprintf(stderr, "zelfwupd: %s\n",
                 text.empty() ? ("The display " + *display +
                                 " could not be opened, so the wizard cannot be shown. Start it "
                                 "from a desktop session, or run the update with zelfwupd-cli.")
                                    .c_str()
                              : text.c_str());
    FreeLanguageLibraries();
    return kExitNoDisplay;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zelfwupd"));
  QApplication::setDesktopFileName(QStringLiteral("zelfwupd"));

  const uint16_t lang_id = UserDefaultLangId();
  const LanguageLoadResult languages = LoadLanguageLibraries(program_dir, lang_id);
  if (languages != LanguageLoadResult::kOk) {
    return ShowError(QString::fromUtf8(LanguageLoadMessage(languages)));
  }
  // Qt's own texts (the wizard's buttons, stock dialogs) follow the same language.
  const QtTranslations qt_translations(lang_id);

  std::optional<std::filesystem::path> package_folder;
  try {
    package_folder = ChoosePackageFolder({package, package_dir, program_dir}, AskForPackage);
  } catch (const std::exception& e) {
    FreeLanguageLibraries();
    return ShowError(QString::fromStdString(e.what()));
  }
  if (!package_folder) {
    // the user closed the question without a package: nothing to run
    FreeLanguageLibraries();
    return 0;
  }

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
  setup.program_dir = *package_folder;
  setup.maker_url = GetSetting(kSettingWebAddress, kDefaultWebAddress);
  const std::string run_dir = setup.program_dir.string();
  RunOptions run_options;
  run_options.unit_serial = [choice] { return UnitSerial(choice); };
  setup.unit_serial = [choice] { return UnitSerial(choice); };
  setup.runner = [run_dir, run_options](UpdateHost& host) {
    return RunUpdate(host, run_dir, run_options);
  };
  if (extras.adjust_setup) extras.adjust_setup(setup);

  int result = 0;
  {
    zelCFWSheet sheet(std::move(setup));
    // a signal or the desktop's log-out stops the run at a safe point, then closes
    StopOnRequest stop_on_request(sheet);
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
