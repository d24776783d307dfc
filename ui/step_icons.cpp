#include "ui/step_icons.h"

namespace zelfw {

// The icon resources are not in the program yet: nothing is drawn.
QPixmap StepIconPixmap(StepIconKind) { return QPixmap(); }

}  // namespace zelfw
