#include "ui/fw_page.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "run/outcome_report.h"
#include "run/update_host.h"
#include "ui/fw_sheet.h"
#include "ui/page_output_sink.h"
#include "ui/step_state_names.h"
#include "ui/wizard_buttons.h"

namespace zelfw {
namespace {

QString LangText(uint32_t id) { return QString::fromStdString(LoadLanguageString(id)); }

// Often enough to look smooth; rarely enough that showing costs the run little.
constexpr int kDisplayIntervalMs = 25;

// While the run goes on the detail box shows one unwrapped line at a time.
// The report at its end is wrapped and the box grows to show it whole, with
// the window growing under it when it must: the plain reason, the heading
// and the engine's text are read without scrolling, in every language.
constexpr int kDetailLines = 2;

// The window grows (never shrinks) until its layout fits: a report taller
// than the default size pushes the bars and steps down rather than over it.
void GrowWindowToFit(QWidget& widget) {
  QWidget* page = widget.parentWidget();
  QWidget* top = widget.window();
  if (page == nullptr || top == nullptr || top == &widget) return;
  if (page->layout()) page->layout()->activate();
  const int missing = page->minimumSizeHint().height() - page->height();
  if (missing > 0) top->resize(top->width(), top->height() + missing);
}

// The detail box takes Enter itself, so that it never presses the wizard's
// default button.
class DetailBox : public QPlainTextEdit {
 public:
  explicit DetailBox(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFixedHeight(HeightFor(kDetailLines));
    // the whole report is shown, so nothing is left to scroll to
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }

  void ShowReport(const QString& text) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setPlainText(text);
    report_ = true;
    FitReport();
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      event->accept();
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    if (report_) FitReport();
  }

 private:
  int HeightFor(int lines) const { return fontMetrics().lineSpacing() * lines + 12; }

  // Lines the text takes when wrapped as the box wraps it.
  int WrappedLines(qreal width) const {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    int lines = 0;
    for (const QString& paragraph : toPlainText().split(QLatin1Char('\n'))) {
      QTextLayout layout(paragraph, font());
      layout.setTextOption(option);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
      }
      layout.endLayout();
    }
    return lines;
  }

  void FitReport() {
    // the document's margins on both sides and room for the cursor
    const qreal width = viewport()->width() - 2 * document()->documentMargin() - 2;
    if (width <= 0) return;
    const int lines = std::max(WrappedLines(width), kDetailLines);
    // fixing the height resizes the box, which asks again: only a change counts
    if (HeightFor(lines) == height()) return;
    setFixedHeight(HeightFor(lines));
    GrowWindowToFit(*this);
  }

  bool report_ = false;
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
  auto* overall = new QProgressBar(this);
  NameControl(overall, kOverallBarId);
  auto* time_remaining = new QLabel(this);
  NameControl(time_remaining, kTimeRemainingId);
  time_remaining->setAlignment(Qt::AlignRight);
  // the unit's own steps put a sentence or two here; empty, it keeps its one
  // line, so the page does not move when the time appears
  time_remaining->setWordWrap(true);
  time_remaining->setMinimumHeight(time_remaining->fontMetrics().lineSpacing());
  auto* phase = new QProgressBar(this);
  NameControl(phase, kPhaseBarId);
  for (QProgressBar* bar : {overall, phase}) {
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
  }

  // where the log is, under the report once the run has ended
  auto* log_path = new QLabel(this);
  NameControl(log_path, kLogPathId);
  log_path->setWordWrap(true);
  log_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  log_path->hide();
  auto* copy_path = new QPushButton(this);
  NameControl(copy_path, kCopyLogPathId);
  copy_path->setAutoDefault(false);
  copy_path->hide();
  connect(copy_path, &QPushButton::clicked, this, [] {
    QGuiApplication::clipboard()->setText(
        QString::fromStdString(std::filesystem::absolute(LogFilePath()).string()));
  });
  auto* log_row = new QHBoxLayout;
  log_row->addWidget(log_path, 1);
  log_row->addWidget(copy_path, 0, Qt::AlignTop);

  QVBoxLayout* body = Body();
  body->addWidget(status);
  body->addWidget(detail);
  // the log's path apart from the report, never touching it
  body->addSpacing(6);
  body->addLayout(log_row);
  body->addWidget(overall);
  body->addWidget(time_remaining);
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
  // Beside the steps, where it takes no room from the detail box.
  auto* open_log = new QPushButton(this);
  NameControl(open_log, kOpenLogId);
  open_log->setAutoDefault(false);
  open_log->hide();
  connect(open_log, &QPushButton::clicked, this, [this] { OpenLog(); });
  steps->addWidget(open_log, 0, 2, 4, 1, Qt::AlignRight | Qt::AlignBottom);
  body->addLayout(steps);
  body->addStretch(1);

  // what a screen reader calls them; the status line is named by its text,
  // so that each new status is announced
  setAccessibleName(LangText(text_id::kProgressPageName));
  status->setAccessibleDescription(LangText(text_id::kStatusLineName));
  detail->setAccessibleName(LangText(text_id::kDetailBoxName));
  overall->setAccessibleName(LangText(text_id::kOverallBarName));
  phase->setAccessibleName(LangText(text_id::kPhaseBarName));
  log_path->setAccessibleDescription(LangText(text_id::kLogPathName));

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
  findChild<QPushButton*>(ControlName(kOpenLogId))
      ->setText(QString::fromStdString(LoadLanguageString(text_id::kOpenLog)));
  findChild<QPushButton*>(ControlName(kCopyLogPathId))
      ->setText(QString::fromStdString(LoadLanguageString(text_id::kCopyPath)));
  m_bFinished = false;
  PageOutputSink::Widgets widgets{findChild<QLabel*>(ControlName(kStatusId)),
                                  findChild<QPlainTextEdit*>(ControlName(kDetailId)),
                                  findChild<QProgressBar*>(ControlName(kOverallBarId)),
                                  findChild<QProgressBar*>(ControlName(kPhaseBarId)),
                                  {},
                                  {},
                                  findChild<QLabel*>(ControlName(kTimeRemainingId))};
  for (int step = 0; step < 4; ++step) {
    auto* icon = findChild<QLabel*>(ControlName(kIconIds[step]));
    auto* label = findChild<QLabel*>(ControlName(kLabelIds[step]));
    widgets.step_icons[static_cast<size_t>(step)] = icon;
    widgets.step_labels[static_cast<size_t>(step)] = label;
    NameStepIcon(*icon, *label, std::nullopt);
  }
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
  ShowOutcome(outcome);
  // the log's path is shown now as well: the window makes room for both
  GrowWindowToFit(*findChild<QPlainTextEdit*>(ControlName(kDetailId)));
  outcome_ = outcome;
  if (zelCFWSheet* sheet = Sheet()) sheet->OnWorkerEnded();
}

void zelCFWPage::ShowLatestOutput() {
  if (sink_) sink_->ShowLatest();
}

// The worker has ended and its last output is shown: nothing overwrites the
// report now. It is the page's alone; the log is not written.
void zelCFWPage::ShowOutcome(const UpdateOutcome& outcome) {
  // a time remaining means nothing once the run is over
  findChild<QLabel*>(ControlName(kTimeRemainingId))->clear();
  const std::vector<std::string> report = ExplainedOutcomeReport(outcome);
  if (!report.empty()) {
    QStringList paragraphs;
    for (const std::string& paragraph : report) paragraphs << QString::fromStdString(paragraph);
    static_cast<DetailBox*>(findChild<QPlainTextEdit*>(ControlName(kDetailId)))
        ->ShowReport(paragraphs.join(QLatin1Char('\n')));
  }
  if (!outcome.finished) {
    // the status line still holds the last thing the run was doing
    findChild<QLabel*>(ControlName(kStatusId))
        ->setText(QString::fromStdString(LoadLanguageString(text_id::kReasonStatusFailed)));
    StopBarsOfFailedRun();
  }
  // Every ended run has a log worth reading: the reason of a failure, what
  // undid a transaction, or what a complete run changed.
  const std::string log = std::filesystem::absolute(LogFilePath()).string();
  if (const std::optional<std::string> failure = LogWriteFailure()) {
    // a log that could not be written is said so, never offered to be opened
    findChild<QLabel*>(ControlName(kLogPathId))
        ->setText(QString::fromStdString(
            FormatText(LoadLanguageString(text_id::kCliLogNotWritten), log, *failure)));
    findChild<QLabel*>(ControlName(kLogPathId))->show();
    return;
  }
  findChild<QLabel*>(ControlName(kLogPathId))
      ->setText(QString::fromStdString(FormatText(LoadLanguageString(text_id::kCliLog), log)));
  findChild<QLabel*>(ControlName(kLogPathId))->show();
  findChild<QPushButton*>(ControlName(kOpenLogId))->show();
}

// A failed run did not get to the end: the bars stay where it stopped (one
// that counted all its bytes, an image uploaded whole then refused, short
// of full) and show the failure in the desktop's error colour and in words.
void zelCFWPage::StopBarsOfFailedRun() {
  const QString failed = QString::fromStdString(LoadLanguageString(text_id::kStepStateFailed));
  for (int id : {kOverallBarId, kPhaseBarId}) {
    auto* bar = findChild<QProgressBar*>(ControlName(id));
    if (bar->maximum() > bar->minimum() && bar->value() >= bar->maximum())
      bar->setValue(bar->maximum() - 1);
    QPalette error = bar->palette();
    error.setColor(QPalette::Highlight, QColor(0xc0, 0x1c, 0x28));
    bar->setPalette(error);
    bar->setProperty("failed", true);
    bar->setFormat(failed + QStringLiteral(" (%p%)"));
    bar->setTextVisible(true);
    bar->setAccessibleDescription(failed);
  }
}

bool zelCFWPage::OpenLog() {
  const std::string path = std::filesystem::absolute(LogFilePath()).string();
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
  const zelCFWSheet* sheet = Sheet();
  const bool opened = sheet != nullptr && sheet->Setup().open_file
                          ? sheet->Setup().open_file(url)
                          : QDesktopServices::openUrl(url);
  if (!opened) {
    // no viewer took it: the path stays on the page, to be copied
    findChild<QLabel*>(ControlName(kLogPathId))
        ->setText(QString::fromStdString(LoadLanguageString(text_id::kLogNotOpened)) +
                  QLatin1Char('\n') + QString::fromStdString(path));
    findChild<QLabel*>(ControlName(kLogPathId))->show();
    findChild<QPushButton*>(ControlName(kCopyLogPathId))->show();
  }
  return opened;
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
