#pragma once
// The output sink of the progress page. The worker only stores the latest
// state under a lock and goes on; the page shows it on the UI thread at
// display rate. Texts show their latest value, each step icon its latest
// state, and a bar its latest range and position.
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/output/output.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace zelfw {

class PageOutputSink : public OutputSink {
 public:
  struct Widgets {
    QLabel* status;
    QPlainTextEdit* detail;
    QProgressBar* overall;
    QProgressBar* phase;
    std::array<QLabel*, 4> step_icons;
    // the steps' labels, which name the icons for a screen reader
    std::array<QLabel*, 4> step_labels;
    // empty until the run's time remaining has settled
    QLabel* time_remaining = nullptr;
  };
  explicit PageOutputSink(const Widgets& widgets);

  void OnStatusText(const std::string& text) override;
  void OnDetailText(const std::string& text) override;
  void OnBarRange(ProgressBar bar, int low, int high) override;
  void OnBarPosition(ProgressBar bar, int pos) override;
  void OnStepState(int step, StepIconKind kind) override;
  void OnTimeRemaining(const TimeRemaining& remaining) override;
  void OnUnitWorking(const std::string& text) override;

  // Puts what changed since the last call on the widgets; UI thread only.
  void ShowLatest();

 private:
  // What changed and has not been shown yet.
  struct Changes {
    std::optional<std::string> status;
    std::optional<std::string> detail;
    std::array<std::optional<std::pair<int, int>>, 2> ranges;
    std::array<std::optional<int>, 2> positions;
    std::array<std::optional<StepIconKind>, 4> steps;
    std::optional<std::string> time_remaining;
  };

  Widgets widgets_;
  std::mutex mu_;
  Changes pending_;
};

}  // namespace zelfw
