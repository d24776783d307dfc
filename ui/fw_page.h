#pragma once
// zelCFWPage: the progress page. Showing it the first time labels the four
// steps, makes the page the target of the status output and starts the
// update worker on its own thread. While the worker runs only a disabled
// Finish is offered; a completed run enables Finish, a failed one shows
// Cancel. The worker never waits for the page: its output is shown at
// display rate. Once the run has ended, the detail box says why it failed
// in plain words (the engine's text below it), where the log is, and
// "Open log" shows the log.
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "platform/output/output.h"
#include "run/update_host.h"
#include "ui/fw_page_base.h"

class QTimer;

namespace zelfw {

class PageOutputSink;

class zelCFWPage : public zelFWPageBase {
  Q_OBJECT
 public:
  static constexpr int kStatusId = 1007;
  static constexpr int kDetailId = 1006;
  static constexpr int kOverallBarId = 1005;
  static constexpr int kPhaseBarId = 1004;
  // Step icons and labels, steps 0 to 3.
  static constexpr int kIconIds[4] = {1009, 1012, 1010, 1011};
  static constexpr int kLabelIds[4] = {1017, 1018, 1019, 1020};
  static constexpr int kOpenLogId = 1021;
  // Where the log is, shown once the run has ended, and the button that
  // copies its path when no program opens it.
  static constexpr int kLogPathId = 1022;
  static constexpr int kCopyLogPathId = 1023;
  // The time remaining and the speed, under the overall bar once settled.
  static constexpr int kTimeRemainingId = 1024;

  zelCFWPage();
  ~zelCFWPage() override;

  void OnShowWindow(bool show) override;

  // Called by the worker when the run has completed: Finish from now on.
  void UpdateFinished();
  // Called by the worker after a failed run: Cancel becomes the way out.
  void ShowCancel();

  bool WorkerRunning() const { return running_; }
  // The worker has said how the run ended (finished or failed).
  bool OutcomeReported() const { return m_bFinished || failed_; }
  // How the run ended, once the worker has ended and its last output is shown.
  const std::optional<UpdateOutcome>& Outcome() const { return outcome_; }
  // Shows the worker's latest output now rather than at the next display tick.
  void ShowLatestOutput();
  // Hands the log file to the desktop's viewer (the "Open log" button);
  // when none takes it, the page says so beside the log's path and offers
  // to copy the path.
  bool OpenLog();

  std::atomic<bool> m_bFinished{false};

 private:
  class Host;
  void InitDialog();
  void StartWorker();
  void OnWorkerEnded(const UpdateOutcome& outcome);
  void ShowOutcome(const UpdateOutcome& outcome);
  void StopBarsOfFailedRun();

  bool initialized_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<bool> running_{false};
  std::optional<UpdateOutcome> outcome_;
  std::unique_ptr<PageOutputSink> sink_;
  // What the run's output goes to: the page's sink, or a filter before it.
  std::unique_ptr<OutputSink> filter_;
  QTimer* display_timer_;
  std::unique_ptr<Host> host_;
  // Declared last: joined first, while everything the worker uses exists.
  std::jthread worker_;
};

}  // namespace zelfw
