#include "ui/fw_page.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "run/update_host.h"
#include "ui/fw_sheet.h"
#include "ui/page_output_sink.h"
#include "ui/wizard_buttons.h"

namespace zelfw {
namespace {

// Often enough to look smooth; rarely enough that showing costs the run little.
constexpr int kDisplayIntervalMs = 25;

// The detail box takes Enter itself, so that it never presses the wizard's
// default button.
class DetailBox : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      event->accept();
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }
};

}  // namespace

// What the worker sees of the wizard.
class zelCFWPage::Host : public UpdateHost {
 public:
  Host(zelCFWPage& page, std::optional<std::string> model_code)
      : page_(page), model_code_(std::move(model_code)) {}
  std::optional<std::string> ModelCode() const override { return model_code_; }
  void UpdateFinished() override { page_.UpdateFinished(); }
  void ShowCancel() override { page_.ShowCancel(); }

 private:
  zelCFWPage& page_;
  // Written by the welcome page before the worker exists; copied at start.
  const std::optional<std::string> model_code_;
};

zelCFWPage::zelCFWPage() {
  auto* status = new QLabel(this);
  NameControl(status, kStatusId);
  status->setAlignment(Qt::AlignCenter);
  auto* detail = new DetailBox(this);
  NameControl(detail, kDetailId);
  detail->setReadOnly(true);
  detail->setLineWrapMode(QPlainTextEdit::NoWrap);
  detail->setFixedHeight(detail->fontMetrics().lineSpacing() * 2 + 12);
  auto* overall = new QProgressBar(this);
  NameControl(overall, kOverallBarId);
  auto* phase = new QProgressBar(this);
  NameControl(phase, kPhaseBarId);
  for (QProgressBar* bar : {overall, phase}) {
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
  }

  QVBoxLayout* body = Body();
  body->addWidget(status);
  body->addWidget(detail);
  body->addWidget(overall);
  body->addWidget(phase);
  body->addSpacing(8);
  auto* steps = new QGridLayout;
  steps->setContentsMargins(12, 0, 0, 0);
  steps->setHorizontalSpacing(8);
  steps->setColumnStretch(1, 1);
  for (int step = 0; step < 4; ++step) {
    auto* icon = new QLabel(this);
    NameControl(icon, kIconIds[step]);
    icon->setFixedSize(16, 16);
    auto* label = new QLabel(this);
    NameControl(label, kLabelIds[step]);
    steps->addWidget(icon, step, 0);
    steps->addWidget(label, step, 1);
  }
  body->addLayout(steps);
  body->addStretch(1);

  display_timer_ = new QTimer(this);
  display_timer_->setInterval(kDisplayIntervalMs);
  connect(display_timer_, &QTimer::timeout, this, [this] { ShowLatestOutput(); });
}

zelCFWPage::~zelCFWPage() {
  // The sheet does not close while the worker runs; a worker still alive
  // here belongs to a process that is ending, and is waited for: it uses
  // this page. It never waits for the UI thread, so it can end meanwhile.
  if (worker_.joinable()) worker_.join();
  if (GetOutputSink() == filter_.get() || GetOutputSink() == sink_.get()) SetOutputSink(nullptr);
}

void zelCFWPage::InitDialog() {
  for (int step = 0; step < 4; ++step) {
    findChild<QLabel*>(ControlName(kLabelIds[step]))
        ->setText(QString::fromStdString(
            LoadLanguageString(text_id::kStepInitialize + static_cast<uint32_t>(step))));
  }
  m_bFinished = false;
  PageOutputSink::Widgets widgets{findChild<QLabel*>(ControlName(kStatusId)),
                                  findChild<QPlainTextEdit*>(ControlName(kDetailId)),
                                  findChild<QProgressBar*>(ControlName(kOverallBarId)),
                                  findChild<QProgressBar*>(ControlName(kPhaseBarId)),
                                  {}};
  for (int step = 0; step < 4; ++step)
    widgets.step_icons[static_cast<size_t>(step)] = findChild<QLabel*>(ControlName(kIconIds[step]));
  sink_ = std::make_unique<PageOutputSink>(widgets);
  const OutputFilter& filter = Sheet()->Setup().output_filter;
  if (filter) filter_ = filter(*sink_);
  SetOutputSink(filter_ ? filter_.get() : sink_.get());
  StartWorker();
}

void zelCFWPage::StartWorker() {
  zelCFWSheet* sheet = Sheet();
  UpdateRunner runner = sheet->Setup().runner;
  if (!runner) return;
  host_ = std::make_unique<Host>(*this, sheet->m_modelCode);
  running_ = true;
  display_timer_->start();
  worker_ = std::jthread([this, runner = std::move(runner)] {
    UpdateOutcome outcome;
    try {
      outcome = runner(*host_);
    } catch (...) {
      // The worker reports its own failures; anything escaping it still
      // must not leave the wizard without a way out.
      outcome.finished = m_bFinished;
      if (!OutcomeReported()) ShowCancel();
    }
    running_ = false;
    QMetaObject::invokeMethod(
        this, [this, outcome = std::move(outcome)] { OnWorkerEnded(outcome); },
        Qt::QueuedConnection);
  });
}

void zelCFWPage::OnWorkerEnded(const UpdateOutcome& outcome) {
  if (worker_.joinable()) worker_.join();
  display_timer_->stop();
  ShowLatestOutput();
  outcome_ = outcome;
  if (zelCFWSheet* sheet = Sheet()) sheet->OnWorkerEnded();
}

void zelCFWPage::ShowLatestOutput() {
  if (sink_) sink_->ShowLatest();
}

void zelCFWPage::OnShowWindow(bool show) {
  zelCFWSheet* sheet = Sheet();
  if (sheet == nullptr || !show) return;
  if (!initialized_) {
    initialized_ = true;
    InitDialog();
  }
  if (m_bFinished) {
    sheet->PostWizardButtons(kWizardFinish);
    return;
  }
  // After a failed run Cancel stays the way out, however often the page
  // is shown again.
  sheet->SetCancelVisible(failed_);
  sheet->PostWizardButtons(kWizardDisabledFinish);
}

void zelCFWPage::UpdateFinished() {
  m_bFinished = true;
  Sheet()->PostWizardButtons(kWizardFinish);
}

void zelCFWPage::ShowCancel() {
  failed_ = true;
  // Queued like Finish, so that the worker never waits for the UI thread.
  QMetaObject::invokeMethod(this, [this] { Sheet()->SetCancelVisible(true); },
                            Qt::QueuedConnection);
}

}  // namespace zelfw
