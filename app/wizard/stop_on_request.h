#pragma once
// SIGINT, SIGTERM, SIGHUP and the desktop's log-out end the wizard as they
// end zelfwupd-cli: an update that runs is asked to stop at its next safe
// point (a NAND being rewritten is written back first, a transaction in
// progress undone), and the wizard closes once its worker has let go; a
// wizard with no update running closes at once. The log-out is held back
// while the worker runs, where the desktop allows it.
#include <QObject>

#include <memory>

class QSessionManager;
class QSocketNotifier;

namespace zelfw {

class zelCFWSheet;

class StopOnRequest : public QObject {
 public:
  explicit StopOnRequest(zelCFWSheet& sheet);
  ~StopOnRequest() override;
  StopOnRequest(const StopOnRequest&) = delete;
  StopOnRequest& operator=(const StopOnRequest&) = delete;

 private:
  void Stop();
  void OnLogOut(QSessionManager& manager);

  zelCFWSheet& sheet_;
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zelfw
