// InstallDeviceHandler: puts the package's handler library on the unit.
#include <exception>

#include "device/fw_rapi.h"
#include "device/journal/unit_journal.h"
#include "device/remote_files.h"
#include "package/program_folder.h"
#include "package/update_package.h"
#include "platform/base/error.h"
#include "platform/output/output.h"

namespace zelfw {

void InstallDeviceHandler(const XmlNode& element) {
  try {
    std::string handler;
    if (GetAttributeText(element, "device-handler", handler) != 0)
      throw Error("Package for unknown model...", FailureKind::kModelMismatch);
    const std::string pc_path = PathBelowProgramFolder(handler);
    Ref<zelCFWRAPI> rapi = GetFWRAPI();
    rapi->SetHandlerPath(MakeUnitTempName(*rapi));
    // recorded before it exists: a run cut short leaves it to the next one
    if (UnitJournal* journal = CurrentJournal())
      journal->RecordUnitTemp(UnitTempKind::Handler, *rapi->HandlerPath());
    // the copy stays on the unit: every remote call of the run goes to it
    CopyFileToUnit(*rapi, pc_path, *rapi->HandlerPath());
  } catch (const std::exception& e) {
    // what failed inside the copy is the kind of this failure too
    throw Error(FormatText("Coundn't copy main module (%s)", std::string(e.what())), KindOf(e));
  }
}

}  // namespace zelfw
