#include "run/update_worker.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "device/fw_rapi.h"
#include "device/remote_call.h"
#include "package/program_folder.h"
#include "package/update_package.h"
#include "package/xml/xml.h"
#include "platform/base/error.h"
#include "platform/output/output.h"
#include "platform/settings/settings_store.h"
#include "run/finalize/finalize_update.h"
#include "run/nand/verify_repair_nand.h"
#include "run/worker/free_space.h"

namespace zelfw {
namespace {

constexpr const char* kNandModel = "2731";
// The program's own setting that bounds the NAND step's scan and format polls.
constexpr std::string_view kSettingNandMaxPolls = "NandMaxPolls";
constexpr int32_t kOutOfMemoryCode = static_cast<int32_t>(0x8007000Eu);  // E_OUTOFMEMORY

// Exits before and around the link: the current step fails, the log says
// why (log may write nothing) and Cancel is offered again.
template <typename Log>
void Fail(UpdateHost& host, Log log) {
  SetStepIcon(CurrentStep(), StepIconKind::Failed);
  log();
  host.ShowCancel();
}

NandLimits NandLimitsFromSettings() {
  NandLimits limits;
  const std::string text = GetSetting(kSettingNandMaxPolls, "");
  uint32_t polls = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), polls);
  if (ec == std::errc() && end == text.data() + text.size() && polls > 0) limits.max_polls = polls;
  return limits;
}

// Steps 10 to 19: from the free space to the offer of Finish. Standard
// exceptions pass out to the caller's exit 5.
void RunConnected(UpdateHost& host, zelCFWRAPI& rapi, zelCFWUpdate& update,
                  const XmlDocument& dom, const std::string& nand_backup_path) {
  // measured and counted in 64 bits: a unit with 4 GiB or more free is not
  // taken for a nearly full one
  UnitFreeSpace space = MeasureFreeSpace(rapi);
  uint64_t object_store_free = space.object_store;
  uint64_t volume_free = space.hdd;
  uint64_t total_bytes = 0;

  update.Load(dom.AsNode());
  update.Validate(object_store_free, volume_free, total_bytes);
  SetStepIcon(0, StepIconKind::Done);

  if (host.ModelCode().value_or("") == kNandModel) {
    VerifyRepairNand(nand_backup_path, NandLimitsFromSettings());
  } else {
    SetStepIcon(1, StepIconKind::Running);
    SetStepIcon(1, StepIconKind::Warning);
  }

  SetStepIcon(2, StepIconKind::Running);
  ResetProgress(total_bytes);
  uint32_t contained = 0;
  update.Execute(contained);
  SetStepIcon(2, StepIconKind::Done);

  SetStepIcon(3, StepIconKind::Running);
  LogText(10102);
  try {
    uint32_t out_size = 0;
    uint8_t* out = nullptr;
    CallRemoteFunction(rapi, "zelFWSysReboot", 0, nullptr, &out_size, &out);
    LogText(10101);
  } catch (...) {
    // a unit that does not take the reboot is restarted by its user; the
    // update itself is complete
  }
  SetStepIcon(3, FinalizeUpdate() ? StepIconKind::Done : StepIconKind::Warning);
  host.UpdateFinished();
}

// Exit 5: undo what can be undone and tell the log why the run stopped.
void FailConnected(UpdateHost& host, zelCFWUpdate& update, const char* text) {
  try {
    update.Rollback();
  } catch (...) {
    // the roll-back stops where it failed; the failure itself must still be told
  }
  SetStepIcon(CurrentStep(), StepIconKind::Failed);
  LogText(10103);
  LogNarrowText(text);
  LogText(10104);
  host.ShowCancel();
}

}  // namespace

int RunUpdate(UpdateHost& host, const std::string& program_dir) {
  SetCurrentStep(0);
  SetStepIcon(0, StepIconKind::Running);
  const std::filesystem::path dir(program_dir);
  const std::string package_path = (dir / "zelFWUpd.xml").string();
  const std::string nand_backup_path = (dir / "Nand.bkp").string();
  // payload and device handler are named relative to the package's folder
  SetProgramFolder(program_dir);

  try {
    Ref<zelCFWRAPI> rapi = GetFWRAPI();

    std::optional<XmlDocument> dom;
    try {
      dom = XmlDocument::ParseFile(package_path);
    } catch (const OutOfMemoryError&) {
      // the parser itself could not be made
      Fail(host, [] { LogText(10106, kOutOfMemoryCode); });
      return 0;
    }
    if (!dom) {
      Fail(host, [&] { LogText(10105, package_path); });
      return 0;
    }

    auto update = std::make_unique<zelCFWUpdate>();
    try {
      rapi->Connect();
    } catch (const std::exception& e) {
      Fail(host, [&] { LogNarrowText(e.what()); });
      return 0;
    } catch (...) {
      Fail(host, [] { LogText(10100); });
      return 0;
    }

    try {
      RunConnected(host, *rapi, *update, *dom, nand_backup_path);
    } catch (const std::exception& e) {
      FailConnected(host, *update, e.what());
    }
    rapi->Disconnect();
  } catch (const std::exception& e) {
    // before the link: no wrapper could be made for the chosen unit
    Fail(host, [&] { LogNarrowText(e.what()); });
  } catch (...) {
    // not a standard exception (out of memory in the XML layer): the package
    // document goes without a roll-back and the link stays as it is
    Fail(host, [] {});
  }
  return 0;
}

}  // namespace zelfw
