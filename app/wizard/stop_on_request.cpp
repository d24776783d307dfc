/*
 * Brings signals and the session's log-out together in Stop(). Bytes arriving in a non-blocking
 * pipe wake a socket notifier, so the stop runs in the Qt event loop; a log-out reaches it through
 * OnLogOut. Stop() both asks the update to stop and has the sheet close afterwards.
 */
#include "app/wizard/stop_on_request.h"

#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include "platform/base/stop_request.h"
#include "ui/fw_page.h"
#include "ui/fw_sheet.h"

namespace zelfw {

StopOnRequest::StopOnRequest(zelCFWSheet& sheet) : sheet_(sheet) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
      char bytes[16];
      while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
      }
      Stop();
    });
  }
  StopAtSafePointOnSignals(pipe_[1]);
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& m) { OnLogOut(m); });
}

StopOnRequest::~StopOnRequest() {
  // Signals go back to their defaults before the pipe is closed, and the notifier goes before the
  // descriptor it watches.
  RestoreDefaultSignals();
  notifier_.reset();
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

void StopOnRequest::Stop() {
  RequestStop();
  sheet_.CloseOnceWorkerEnds();
}

void StopOnRequest::OnLogOut(QSessionManager& manager) {
  // the session would end the program mid-update: held back until the
  // worker has reached its safe point and let go
  if (sheet_.Progress()->WorkerRunning() && manager.allowsInteraction()) {
    manager.cancel();
    manager.release();
  }
  Stop();
}

}  // namespace zelfw
