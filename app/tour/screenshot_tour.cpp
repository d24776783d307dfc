#include "app/tour/screenshot_tour.h"

#include <QApplication>
#include <QCheckBox>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "platform/output/output.h"
#include "sim/sim_unit.h"
#include "ui/fw_licence.h"
#include "ui/fw_page.h"
#include "ui/fw_sheet.h"

namespace zelfw {

struct ScreenshotTour::State {
  Walk walk;
  std::filesystem::path pictures;
  std::string name;
  // Not owned, and null until Start; the sheet must outlive the timers and the run.
  zelCFWSheet* sheet = nullptr;
  std::filesystem::path sim_folder;
  bool failed = false;
  // Failed looks of the current wait; When sets it back to 0 on success, so each wait gets the
  // full time.
  int waited = 0;

  void Grab(const char* name) {
    if (walk == Walk::kRunOnly) return;
    QApplication::processEvents();
    const auto path = pictures / (std::string(name) + ".png");
    if (!sheet->grab().save(QString::fromStdString(path.string()))) {
      std::fprintf(stderr, "could not save %s\n", path.c_str());
      failed = true;
    }
  }
};

namespace {

using State = ScreenshotTour::State;

// Runs step once condition holds, looking again every 20 ms for up to 20 s.
void When(const std::shared_ptr<State>& tour, std::function<bool()> condition,
          std::function<void()> step) {
  if (condition()) {
    tour->waited = 0;
    // Let posted button requests and repaints land first.
    QTimer::singleShot(50, step);
    return;
  }
  // 1000 failed looks at 20 ms make up the 20 s; the 1001st gives up and leaves the event loop, so
  // a script is not left waiting.
  if (++tour->waited > 1000) {
    std::fprintf(stderr, "screenshot tour: the wizard did not reach the next state\n");
    tour->failed = true;
    QApplication::exit(1);
    return;
  }
  QTimer::singleShot(20, [tour, condition = std::move(condition), step = std::move(step)]() mutable {
    When(tour, std::move(condition), std::move(step));
  });
}

// Passes output on; the first time the overall bar passes a third, it holds
// the worker while the page is pictured. A progress report sets the overall
// bar and then the phase bar, and the detail line of the same moment may
// follow it: the picture waits for both bars and that line, and is taken
// before any other output, so bars and texts show one moment.
class PausingSink : public OutputSink {
 public:
  PausingSink(std::shared_ptr<State> tour, OutputSink& page)
      : tour_(std::move(tour)), page_(page) {}
  void OnStatusText(const std::string& text) override {
    TakePicture();
    page_.OnStatusText(text);
  }
  void OnDetailText(const std::string& text) override {
    page_.OnDetailText(text);
    TakePicture();
  }
  void OnBarRange(ProgressBar bar, int low, int high) override {
    TakePicture();
    page_.OnBarRange(bar, low, high);
  }
  void OnBarPosition(ProgressBar bar, int pos) override {
    TakePicture();
    page_.OnBarPosition(bar, pos);
    if (bar == ProgressBar::Overall) overall_ = pos;
    if (state_ == Due::kWaiting && bar == ProgressBar::Phase && overall_ >= 33) state_ = Due::kDue;
  }
  void OnStepState(int step, StepIconKind kind) override {
    TakePicture();
    page_.OnStepState(step, kind);
  }
  void OnLogEntry(const std::string& text) override { page_.OnLogEntry(text); }
  void OnTimeRemaining(const TimeRemaining& remaining) override { page_.OnTimeRemaining(remaining); }
  void OnUnitWorking(const std::string& text) override { page_.OnUnitWorking(text); }

 private:
  enum class Due { kWaiting, kDue, kTaken };

  void TakePicture() {
    if (state_ != Due::kDue) return;
    state_ = Due::kTaken;
    State* tour = tour_.get();
    // Blocks the worker until the sheet's thread has saved the picture, so the raw pointer stays
    // valid meanwhile; called from the sheet's own thread it would deadlock.
    QMetaObject::invokeMethod(
        tour->sheet,
        [tour] {
          tour->sheet->Progress()->ShowLatestOutput();
          tour->Grab("progress-running");
        },
        Qt::BlockingQueuedConnection);
  }

  std::shared_ptr<State> tour_;
  OutputSink& page_;
  int overall_ = 0;
  Due state_ = Due::kWaiting;
};

void Agree(zelCFWSheet& sheet) {
  sheet.Licence()
      ->findChild<QCheckBox*>(zelFWPageBase::ControlName(zelCFWLicence::kAgreeId))
      ->click();
}

// The picture after the run is named after how the run ended.
const char* AfterRunPicture(const UpdateOutcome& outcome) {
  // A run can be finished without being complete, so complete() has to be asked first.
  if (outcome.complete()) return "progress-done";
  if (outcome.finished) return "progress-undone";
  return outcome.disconnected ? "progress-disconnected" : "progress-failed";
}

void FinishRun(const std::shared_ptr<State>& tour) {
  zelCFWPage* page = tour->sheet->Progress();
  When(tour, [page] { return page->Outcome().has_value(); }, [tour, page] {
    const bool finished = page->Outcome()->finished;
    tour->Grab(tour->name.empty() ? AfterRunPicture(*page->Outcome()) : tour->name.c_str());
    if (tour->walk == ScreenshotTour::Walk::kRunOnly && !finished) tour->failed = true;
    tour->sheet->done(finished ? QDialog::Accepted : QDialog::Rejected);
  });
}

void WalkStraightToTheRun(const std::shared_ptr<State>& tour) {
  zelCFWSheet& sheet = *tour->sheet;
  When(tour, [&sheet] { return sheet.m_devicePresent == 1; }, [tour, &sheet] {
    sheet.next();
    Agree(sheet);
    sheet.next();
    FinishRun(tour);
  });
}

// The welcome page as the unit plugged in leaves it (a model that does not
// match keeps Next off and says why), then closed.
void PictureTheWelcome(const std::shared_ptr<State>& tour) {
  zelCFWSheet& sheet = *tour->sheet;
  When(tour, [&sheet] { return sheet.m_devicePresent == 1; }, [tour, &sheet] {
    tour->Grab(tour->name.empty() ? "welcome" : tour->name.c_str());
    sheet.done(QDialog::Rejected);
  });
}

void WalkEveryPage(const std::shared_ptr<State>& tour) {
  zelCFWSheet& sheet = *tour->sheet;
  // Unplugging first brings up the welcome page without a unit even when the unit was plugged in
  // at the start; the sheet notices the change later, hence the wait.
  sim::SetSimUnitPlugged(tour->sim_folder, false);
  When(tour, [&sheet] { return sheet.m_devicePresent == 0; }, [tour, &sheet] {
    tour->Grab("welcome-no-unit");
    sim::SetSimUnitPlugged(tour->sim_folder, true);
    When(tour, [&sheet] { return sheet.m_devicePresent == 1; }, [tour, &sheet] {
      tour->Grab("welcome");
      sheet.next();
      Agree(sheet);
      // The condition holds at once; When is used for its 50 ms pause, so that the ticked box is
      // drawn before the picture.
      When(tour, [] { return true; }, [tour, &sheet] {
        tour->Grab("agreement");
        sheet.next();
        FinishRun(tour);
      });
    });
  });
}

}  // namespace

ScreenshotTour::ScreenshotTour(Walk walk, std::filesystem::path pictures, std::string name)
    : state_(std::make_shared<State>()) {
  state_->walk = walk;
  state_->pictures = std::move(pictures);
  state_->name = std::move(name);
}

ScreenshotTour::~ScreenshotTour() = default;

void ScreenshotTour::Adjust(WizardSetup& setup) {
  if (state_->walk != Walk::kPictures) return;
  setup.output_filter = [tour = state_](OutputSink& page) -> std::unique_ptr<OutputSink> {
    return std::make_unique<PausingSink>(tour, page);
  };
}

void ScreenshotTour::Start(zelCFWSheet& sheet, const UnitChoice& unit) {
  state_->sheet = &sheet;
  state_->sim_folder = unit.sim_folder;
  if (state_->walk != Walk::kRunOnly) std::filesystem::create_directories(state_->pictures);
  QTimer::singleShot(200, [tour = state_] {
    if (tour->walk == Walk::kPictures)
      WalkEveryPage(tour);
    else if (tour->walk == Walk::kWelcome)
      PictureTheWelcome(tour);
    else
      WalkStraightToTheRun(tour);
  });
}

int ScreenshotTour::ExitStatus() const { return state_->failed ? 1 : 0; }

}  // namespace zelfw
