#pragma once
// What a screen reader hears of a step icon: the step's label and its state
// in words ("Updating the connected unit: failed"), set as the icon's
// accessible name, so that each change of state is announced as it happens.
#include <optional>

#include <QString>

#include "platform/output/output.h"

class QLabel;

namespace zelfw {

// The state in words, in the user's language; none yet: "not started".
QString StepStateText(std::optional<StepIconKind> kind);

// Names the icon after its step's label and state.
void NameStepIcon(QLabel& icon, const QLabel& label, std::optional<StepIconKind> kind);

}  // namespace zelfw
