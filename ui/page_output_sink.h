#pragma once
// The output sink of the progress page: status line, detail box, the two
// bars and the step icons. Every call from the update worker is carried out
// on the UI thread and waits for it, like a window call; calls made on the
// UI thread itself run at once.
#include <QObject>

#include <functional>

#include "platform/output/output.h"

class QWidget;

namespace zelfw {

class PageOutputSink : public QObject, public OutputSink {
  Q_OBJECT
 public:
  // page holds the controls, named after their ids.
  explicit PageOutputSink(QWidget* page);

  void SetText(Control control, const std::string& text) override;
  void SetBarRange(Control bar, int low, int high) override;
  void SetBarPos(Control bar, int pos) override;
  void SetIcon(Control icon, StepIconKind kind) override;

 private:
  void OnUiThread(const std::function<void()>& call);
  template <typename T>
  T* Find(Control control) const;

  QWidget* page_;
};

}  // namespace zelfw
