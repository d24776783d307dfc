// zelfwupd: the update wizard. Loads the language libraries, chooses the
// unit, shows the three-page wizard modally and ends when it closes.
#include "app/wizard/wizard_start.h"
#include "platform/io/standard_descriptors.h"

int main(int argc, char** argv) {
  // before any file is opened: a closed 1 or 2 would go to the lock or the journal
  if (!zelfw::OpenStandardDescriptors()) return 2;
  return zelfw::RunWizard(argc, argv);
}
