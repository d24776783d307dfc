#include "ui/page_output_sink.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QThread>

#include "ui/fw_page_base.h"
#include "ui/step_icons.h"

namespace zelfw {

PageOutputSink::PageOutputSink(QWidget* page) : page_(page) {}

void PageOutputSink::OnUiThread(const std::function<void()>& call) {
  if (QThread::currentThread() == thread()) {
    call();
  } else {
    QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
  }
}

template <typename T>
T* PageOutputSink::Find(Control control) const {
  return page_->findChild<T*>(zelFWPageBase::ControlName(static_cast<int>(control)));
}

void PageOutputSink::SetText(Control control, const std::string& text) {
  OnUiThread([this, control, &text] {
    const QString value = QString::fromStdString(text);
    if (auto* label = Find<QLabel>(control)) label->setText(value);
    if (auto* edit = Find<QPlainTextEdit>(control)) edit->setPlainText(value);
  });
}

void PageOutputSink::SetBarRange(Control bar, int low, int high) {
  OnUiThread([this, bar, low, high] {
    if (auto* progress = Find<QProgressBar>(bar)) progress->setRange(low, high);
  });
}

void PageOutputSink::SetBarPos(Control bar, int pos) {
  OnUiThread([this, bar, pos] {
    if (auto* progress = Find<QProgressBar>(bar)) progress->setValue(pos);
  });
}

void PageOutputSink::SetIcon(Control icon, StepIconKind kind) {
  OnUiThread([this, icon, kind] {
    if (auto* label = Find<QLabel>(icon)) {
      label->setPixmap(StepIconPixmap(kind));
      label->setProperty("stepIcon", static_cast<int>(kind));
    }
  });
}

}  // namespace zelfw
