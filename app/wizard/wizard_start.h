#pragma once
// The wizard's start, shared by zelfwupd and the tour program that drives
// it: its options, the language libraries, the unit, and the sheet shown
// modally until it closes.
#include <CLI/CLI.hpp>

#include <functional>

#include "app/unit_selection.h"
#include "ui/wizard_setup.h"

namespace zelfw {

class zelCFWSheet;

// What a program built around the wizard adds to it.
struct WizardExtras {
  // Adds the program's own options.
  std::function<void(CLI::App&)> add_options;
  // Last changes to the setup before the sheet is made.
  std::function<void(WizardSetup&)> adjust_setup;
  // Called once the sheet is made, before its modal loop.
  std::function<void(zelCFWSheet&, const UnitChoice&)> start;
  // The exit status once the sheet has closed.
  std::function<int()> exit_status;
};

int RunWizard(int argc, char** argv, const WizardExtras& extras = {});

}  // namespace zelfw
