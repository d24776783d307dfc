/*
 * Runs the wizard by itself and saves pictures when the environment asks for it; otherwise its
 * entry points do nothing and ExitCode is 0. The steps share the one Tour held by ActiveTour.
 * WrapRunner puts a PausingSink between the update and the page, Start schedules Walk, and Walk
 * moves from page to page through When until FinishRun closes the sheet. WrapRunner has to act on
 * the runner before the sheet takes it.
 */
#include "app/wizard/screenshot_tour.h"

#include <QApplication>
#include <QCheckBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/output/output.h"
#include "sim/sim_unit.h"
#include "ui/fw_licence.h"
#include "ui/fw_page.h"
#include "ui/fw_sheet.h"

namespace zelfw {
namespace {

struct Tour {
  std::filesystem::path dir;
  bool success_run = true;
  zelCFWSheet* sheet = nullptr;
  std::filesystem::path sim_folder;
  int exit_code = 0;
  int waited = 0;
};


Tour* ActiveTour() {
  // Built on the first call, so the environment is read once; a missing or empty folder name
  // leaves the pointer null for the rest of the process.
  static std::unique_ptr<Tour> tour = [] {
    const char* dir = std::getenv("ZELFW_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == '\0') return std::unique_ptr<Tour>();
    auto t = std::make_unique<Tour>();
    t->dir = dir;
    const char* run = std::getenv("ZELFW_SCREENSHOT_RUN");
    // Any value but failure, and no value at all, means the full walk.
    t->success_run = run == nullptr || std::string(run) != "failure";
    return t;
  }();
  return tour.get();
}

void Grab(const char* name) {
  Tour& tour = *ActiveTour();
  QApplication::processEvents();
  const auto path = tour.dir / (std::string(name) + ".png");
  if (!tour.sheet->grab().save(QString::fromStdString(path.string()))) {
    std::fprintf(stderr, "could not save %s\n", path.c_str());
    tour.exit_code = 1;
  }
}

// Runs step once condition holds, looking again every 20 ms for up to 20 s.
void When(std::function<bool()> condition, std::function<void()> step) {
  Tour& tour = *ActiveTour();
  if (condition()) {
    tour.waited = 0;
    // Let posted button requests and repaints land first.
    QTimer::singleShot(50, step);
    return;
  }
  // The count covers the current wait only, as success clears it; the 1001st failed look in a row
  // ends the event loop.
  if (++tour.waited > 1000) {
    std::fprintf(stderr, "screenshot tour: the wizard did not reach the next state\n");
    tour.exit_code = 1;
    QApplication::exit(1);
    return;
  }
  QTimer::singleShot(20, [condition = std::move(condition), step = std::move(step)]() mutable {
    When(std::move(condition), std::move(step));
  });
}

// Passes output on; the first time the overall bar passes a third, it holds
// the worker while the page is pictured. A progress report sets the overall
// bar and then the phase bar, and the detail line of the same moment may
// follow it: the picture waits for both bars and that line, and is taken
// before any other output, so bars and texts show one moment.
class PausingSink : public OutputSink {
 public:
  explicit PausingSink(OutputSink* inner) : inner_(inner) {}
  void SetText(Control c, const std::string& t) override {
    // Detail text is let through first and pictured after; for any other text the picture is taken
    // here and the second call finds nothing due.
    if (c != Control::DetailBox) TakePicture();
    inner_->SetText(c, t);
    TakePicture();
  }
  void SetBarRange(Control c, int lo, int hi) override {
    TakePicture();
    inner_->SetBarRange(c, lo, hi);
  }
  void SetIcon(Control c, StepIconKind k) override {
    TakePicture();
    inner_->SetIcon(c, k);
  }
  void OnLogEntry(const std::string& text) override { inner_->OnLogEntry(text); }
  void SetBarPos(Control c, int pos) override {
    TakePicture();
    inner_->SetBarPos(c, pos);
    if (c == Control::OverallBar) overall_ = pos;
    // With the overall bar at 33 the next phase report makes the picture due; a phase report at 32
    // does not.
    if (state_ == State::kWaiting && c == Control::PhaseBar && overall_ >= 33) state_ = State::kDue;
  }

 private:
  enum class State { kWaiting, kDue, kTaken };

  void TakePicture() {
    if (state_ != State::kDue) return;
    state_ = State::kTaken;
    // Holds the worker until the sheet's thread has run Grab, which touches widgets and so belongs
    // on that thread.
    QMetaObject::invokeMethod(ActiveTour()->sheet, [] { Grab("progress-running"); },
                              Qt::BlockingQueuedConnection);
  }

  OutputSink* inner_;
  int overall_ = 0;
  State state_ = State::kWaiting;
};

void FinishRun() {
  Tour& tour = *ActiveTour();
  zelCFWPage* page = tour.sheet->Progress();
  // Waiting for the worker to end as well keeps the sheet from closing under a running update.
  When([page] { return page->OutcomeReported() && !page->WorkerRunning(); },
       [&tour, page] {
         Grab(page->m_bFinished ? "progress-done" : "progress-failed");
         tour.sheet->done(page->m_bFinished ? QDialog::Accepted : QDialog::Rejected);
       });
}

void Walk() {
  Tour& tour = *ActiveTour();
  zelCFWSheet& sheet = *tour.sheet;
  if (!tour.success_run) {
    When([&sheet] { return sheet.m_devicePresent == 1; }, [&sheet] {
      sheet.next();
      sheet.Licence()->findChild<QCheckBox*>(QStringLiteral("ctl1014"))->click();
      sheet.next();
      FinishRun();
    });
    return;
  }
  // Both welcome pictures are wanted, so the unit is pulled first and plugged in again once the
  // first is taken.
  sim::SetSimUnitPlugged(tour.sim_folder, false);
  When([&sheet] { return sheet.m_devicePresent == 0; }, [&tour, &sheet] {
    Grab("welcome-no-unit");
    sim::SetSimUnitPlugged(tour.sim_folder, true);
    When([&sheet] { return sheet.m_devicePresent == 1; }, [&sheet] {
      Grab("welcome");
      sheet.next();
      sheet.Licence()->findChild<QCheckBox*>(QStringLiteral("ctl1014"))->click();
      // Already true: this only gives the click 50 ms to show before the picture.
      When([] { return true; }, [&sheet] {
        Grab("agreement");
        sheet.next();
        FinishRun();
      });
    });
  });
}

}  // namespace

void ScreenshotTour::WrapRunner(UpdateRunner& runner) {
  if (ActiveTour() == nullptr || !ActiveTour()->success_run) return;
  // inner is a copy of the old runner, made before the assignment; calling runner itself here
  // would recurse.
  runner = [inner = runner](UpdateHost& host) {
    OutputSink* page = GetOutputSink();
    PausingSink sink(page);
    SetOutputSink(&sink);
    inner(host);
    SetOutputSink(page);
  };
}

void ScreenshotTour::Start(zelCFWSheet& sheet, const std::filesystem::path& sim_folder) {
  Tour* tour = ActiveTour();
  if (tour == nullptr) return;
  tour->sheet = &sheet;
  tour->sim_folder = sim_folder;
  std::filesystem::create_directories(tour->dir);
  QTimer::singleShot(200, [] { Walk(); });
}

int ScreenshotTour::ExitCode() {
  const Tour* tour = ActiveTour();
  return tour != nullptr ? tour->exit_code : 0;
}

}  // namespace zelfw
