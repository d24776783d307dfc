#include "ui/page_output_sink.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "platform/output/time_remaining_text.h"
#include "ui/step_icons.h"
#include "ui/step_state_names.h"

namespace zelfw {

PageOutputSink::PageOutputSink(const Widgets& widgets) : widgets_(widgets) {}

void PageOutputSink::OnStatusText(const std::string& text) {
  std::lock_guard lock(mu_);
  pending_.status = text;
}

void PageOutputSink::OnDetailText(const std::string& text) {
  std::lock_guard lock(mu_);
  pending_.detail = text;
}

void PageOutputSink::OnBarRange(ProgressBar bar, int low, int high) {
  std::lock_guard lock(mu_);
  pending_.ranges[static_cast<size_t>(bar)] = {low, high};
}

void PageOutputSink::OnBarPosition(ProgressBar bar, int pos) {
  std::lock_guard lock(mu_);
  pending_.positions[static_cast<size_t>(bar)] = pos;
}

void PageOutputSink::OnStepState(int step, StepIconKind kind) {
  // Pending steps has four slots, 0 to 3; other numbers are dropped.
  if (step < 0 || step > 3) return;
  std::lock_guard lock(mu_);
  pending_.steps[static_cast<size_t>(step)] = kind;
}

void PageOutputSink::OnTimeRemaining(const TimeRemaining& remaining) {
  std::string text = TimeRemainingText(remaining);
  std::lock_guard lock(mu_);
  pending_.time_remaining = std::move(text);
}

// in the time remaining's place: the two never show at once
void PageOutputSink::OnUnitWorking(const std::string& text) {
  std::lock_guard lock(mu_);
  pending_.time_remaining = text;
}

void PageOutputSink::ShowLatest() {
  Changes changes;
  {
    std::lock_guard lock(mu_);
    changes = std::exchange(pending_, Changes{});
  }
  if (changes.status) widgets_.status->setText(QString::fromStdString(*changes.status));
  if (changes.detail) widgets_.detail->setPlainText(QString::fromStdString(*changes.detail));
  if (changes.time_remaining && widgets_.time_remaining)
    widgets_.time_remaining->setText(QString::fromStdString(*changes.time_remaining));
  const std::array<QProgressBar*, 2> bars = {widgets_.overall, widgets_.phase};
  for (size_t i = 0; i < bars.size(); ++i) {
    if (changes.ranges[i]) bars[i]->setRange(changes.ranges[i]->first, changes.ranges[i]->second);
    if (changes.positions[i]) bars[i]->setValue(*changes.positions[i]);
  }
  for (size_t step = 0; step < changes.steps.size(); ++step) {
    if (!changes.steps[step]) continue;
    QLabel* icon = widgets_.step_icons[step];
    icon->setPixmap(StepIconPixmap(*changes.steps[step]));
    icon->setProperty("stepIcon", static_cast<int>(*changes.steps[step]));
    if (QLabel* label = widgets_.step_labels[step]) NameStepIcon(*icon, *label, changes.steps[step]);
  }
}

}  // namespace zelfw
