#pragma once
// The 16 x 16 pictures of the four step icon kinds.
#include <QPixmap>

#include "platform/output/output.h"

namespace zelfw {

QPixmap StepIconPixmap(StepIconKind kind);

}  // namespace zelfw
