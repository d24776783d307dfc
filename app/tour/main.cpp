// zelfwupd-tour: the wizard driven by a script instead of a user, for the
// documentation's pictures and for benchmarks. Never installed.
//
//   zelfwupd-tour [--unit sim:FOLDER] [--package-dir DIR]
//                 [--pictures DIR [--after-run-only | --welcome-only] [--picture-name NAME]]
#include <cstdlib>
#include <string>

#include "app/tour/screenshot_tour.h"
#include "app/wizard/wizard_start.h"
#include "platform/base/clock.h"
#include "platform/io/standard_descriptors.h"

int main(int argc, char** argv) {
  if (!zelfw::OpenStandardDescriptors()) return 2;
  // As for zelfwupd-cli: scripted runs against simulated units may skip the
  // link's fixed waits.
  static zelfw::FakeClock instant_clock;
  if (const char* clock = std::getenv("ZELFW_CLOCK"); clock && std::string(clock) == "instant")
    zelfw::SetClock(&instant_clock);

  std::string pictures;
  bool after_run_only = false;
  bool welcome_only = false;
  std::string name;
  std::unique_ptr<zelfw::ScreenshotTour> tour;
  zelfw::WizardExtras extras;
  extras.add_options = [&](CLI::App& cli) {
    cli.add_option("--pictures", pictures, "Save a picture of each page into this folder");
    cli.add_flag("--after-run-only", after_run_only,
                 "Picture only the progress page after the run");
    cli.add_flag("--welcome-only", welcome_only,
                 "Picture only the welcome page once a unit is there");
    cli.add_option("--picture-name", name, "The picture's name (without .png)");
  };
  extras.adjust_setup = [&](zelfw::WizardSetup& setup) {
    using Walk = zelfw::ScreenshotTour::Walk;
    const Walk walk = pictures.empty() ? Walk::kRunOnly
                      : after_run_only ? Walk::kAfterRun
                      : welcome_only   ? Walk::kWelcome
                                       : Walk::kPictures;
    tour = std::make_unique<zelfw::ScreenshotTour>(walk, pictures, name);
    tour->Adjust(setup);
  };
  extras.start = [&](zelfw::zelCFWSheet& sheet, const zelfw::UnitChoice& unit) {
    tour->Start(sheet, unit);
  };
  extras.exit_status = [&] { return tour->ExitStatus(); };
  return zelfw::RunWizard(argc, argv, extras);
}
