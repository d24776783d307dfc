#include "ui/fw_page.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>

#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "run/update_host.h"
#include "ui/fw_sheet.h"
#include "ui/page_output_sink.h"
#include "ui/wizard_buttons.h"

namespace zelfw {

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
  auto* detail = new QPlainTextEdit(this);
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
}

zelCFWPage::~zelCFWPage() {
  if (GetOutputSink() == sink_.get()) SetOutputSink(nullptr);
  // The sheet does not close while the worker runs; a worker still alive
  // here belongs to a process that is ending.
  if (worker_.joinable()) {
    if (running_) {
      worker_.detach();
    } else {
      worker_.join();
    }
  }
}

void zelCFWPage::InitDialog() {
  for (int step = 0; step < 4; ++step) {
    findChild<QLabel*>(ControlName(kLabelIds[step]))
        ->setText(QString::fromStdString(LoadLanguageString(10304 + static_cast<uint32_t>(step))));
  }
  m_bFinished = false;
  sink_ = std::make_unique<PageOutputSink>(this);
  SetOutputSink(sink_.get());
  StartWorker();
}

void zelCFWPage::StartWorker() {
  zelCFWSheet* sheet = Sheet();
  UpdateRunner runner = sheet->Setup().runner;
  if (!runner) return;
  host_ = std::make_unique<Host>(*this, sheet->m_modelCode);
  running_ = true;
  worker_ = std::thread([this, runner = std::move(runner)] {
    try {
      runner(*host_);
    } catch (...) {
      // The worker reports its own failures; anything escaping it still
      // must not leave the wizard without a way out.
      if (!OutcomeReported()) ShowCancel();
    }
    running_ = false;
    QMetaObject::invokeMethod(this, [this] { OnWorkerEnded(); }, Qt::QueuedConnection);
  });
}

void zelCFWPage::OnWorkerEnded() {
  if (worker_.joinable()) worker_.join();
  if (zelCFWSheet* sheet = Sheet()) sheet->OnWorkerEnded();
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
  // Waits for the UI thread, as making a window visible does.
  const auto show = [this] { Sheet()->SetCancelVisible(true); };
  if (QThread::currentThread() == thread()) {
    show();
  } else {
    QMetaObject::invokeMethod(this, show, Qt::BlockingQueuedConnection);
  }
}

}  // namespace zelfw
