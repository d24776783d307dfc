#pragma once
// A scripted walk through the wizard, for the documentation's pictures
// (tools/screenshots.sh) and for timing whole runs (bench/). It accepts the
// agreement, runs the update and closes the wizard when the run has ended.
#include <filesystem>
#include <memory>
#include <string>

#include "app/unit_selection.h"
#include "ui/wizard_setup.h"

namespace zelfw {

class zelCFWSheet;

class ScreenshotTour {
 public:
  enum class Walk {
    kRunOnly,   // straight to the run; no pictures
    kPictures,  // every page, the progress page mid-run and after it
    kAfterRun,  // only the progress page after the run, named after how it ended
    kWelcome,   // only the welcome page once a unit is there, then closed
  };
  // pictures: the folder the pictures go to (unused by kRunOnly); name: the
  // picture's name for kAfterRun and kWelcome, instead of the usual one.
  ScreenshotTour(Walk walk, std::filesystem::path pictures, std::string name = {});
  ~ScreenshotTour();

  // Lets the tour hold the run once, to picture it mid-run.
  void Adjust(WizardSetup& setup);
  // Drives the sheet once its modal loop runs.
  void Start(zelCFWSheet& sheet, const UnitChoice& unit);
  // 0 when the tour did its work and the run finished (kRunOnly) or the
  // pictures were saved; otherwise 1.
  int ExitStatus() const;

  // Shared with the timers and the output filter the tour leaves behind.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelfw
