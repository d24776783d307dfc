// zelfwupd: the update wizard. Loads the language libraries, chooses the
// unit, shows the three-page wizard modally and ends when it closes.
#include "app/wizard/wizard_start.h"

int main(int argc, char** argv) { return zelfw::RunWizard(argc, argv); }
