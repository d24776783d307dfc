#pragma once
// The wizard-button requests a page posts to the sheet.

namespace zelfw {

enum WizardButtonFlags : unsigned {
  kWizardNone = 0,
  kWizardBack = 1,
  kWizardNext = 2,
  kWizardFinish = 4,
  kWizardDisabledFinish = 8,  // Finish shown but not pressable, no Back or Next
};

}  // namespace zelfw
