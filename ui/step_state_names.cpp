#include "ui/step_state_names.h"

#include <QLabel>

#include "platform/lang/language.h"

namespace zelfw {

QString StepStateText(std::optional<StepIconKind> kind) {
  uint32_t id = text_id::kStepStateWaiting;
  if (kind) {
    switch (*kind) {
      case StepIconKind::Done: id = text_id::kStepStateDone; break;
      case StepIconKind::Running: id = text_id::kStepStateRunning; break;
      case StepIconKind::Warning: id = text_id::kStepStateWarning; break;
      case StepIconKind::Failed: id = text_id::kStepStateFailed; break;
    }
  }
  return QString::fromStdString(LoadLanguageString(id));
}

void NameStepIcon(QLabel& icon, const QLabel& label, std::optional<StepIconKind> kind) {
  const std::string name = FormatText(LoadLanguageString(text_id::kStepWithState),
                                      label.text().toStdString(), StepStateText(kind).toStdString());
  // the icon is an image: its name is all a screen reader can say of it
  icon.setAccessibleName(QString::fromStdString(name));
  icon.setAccessibleDescription(StepStateText(kind));
}

}  // namespace zelfw
