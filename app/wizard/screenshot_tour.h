#pragma once
// A scripted walk through the wizard that saves a picture of each page, for
// the documentation (tools/screenshots.sh). Active only when
// $ZELFW_SCREENSHOT_DIR names the folder for the pictures; then
// $ZELFW_SCREENSHOT_RUN says which run this is: "success" (every page) or
// "failure" (only the progress page after the run).
#include <filesystem>

#include "ui/wizard_setup.h"

namespace zelfw {

class zelCFWSheet;

class ScreenshotTour {
 public:
  // Lets the tour stop the running update once, to picture it mid-run.
  static void WrapRunner(UpdateRunner& runner);
  // Drives the sheet once its modal loop runs.
  static void Start(zelCFWSheet& sheet, const std::filesystem::path& sim_folder);
  // Non-zero when the tour could not do its work.
  static int ExitCode();
};

}  // namespace zelfw
