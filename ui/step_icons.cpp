/*
 * Turns a step state into its picture, using the enum value as index into a table of icon ids.
 */
#include "ui/step_icons.h"

#include "ui/resource_ids.h"

namespace zelfw {

QPixmap StepIconPixmap(StepIconKind kind) {
  static constexpr int kIconIds[] = {kStepDoneIconId, kStepRunningIconId, kStepWarningIconId,
                                     kStepFailedIconId};
  const auto index = static_cast<size_t>(kind);
  // Negative kinds wrap to huge indexes and also give a null pixmap.
  if (index >= std::size(kIconIds)) return QPixmap();
  return QPixmap(IconResourcePath(kIconIds[index])).scaled(16, 16);
}

}  // namespace zelfw
