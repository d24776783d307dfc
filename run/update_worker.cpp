// The update run, its steps in the order they happen: kept in one file (about
// 500 lines) so that the run reads from its start to its end in one place.
#include "run/update_worker.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "device/fw_rapi.h"
#include "device/journal/unit_journal.h"
#include "device/link_state.h"
#include "device/payload_check.h"
#include "device/remote_files.h"
#include "device/remote_call.h"
#include "device/unit_copy_check.h"
#include "device/unit_traffic.h"
#include "package/plan/package_notices.h"
#include "package/plan/plan_work.h"
#include "package/program_folder.h"
#include "package/signing/package_files.h"
#include "package/signing/manifest_payload_checker.h"
#include "package/signing/package_signature.h"
#include "package/signing/signature_policy.h"
#include "package/update_package.h"
#include "package/xml/xml.h"
#include "platform/base/error.h"
#include "platform/base/stop_request.h"
#include "platform/base/undo_guard.h"
#include "platform/io/temp_files.h"
#include "platform/output/output.h"
#include "platform/output/pc_file_error.h"
#include "platform/settings/settings_store.h"
#include "platform/text/text.h"
#include "run/finalize/finalize_update.h"
#include "run/nand/backup_location.h"
#include "run/nand/verify_repair_nand.h"
#include "run/recovery/recover_unit.h"
#include "run/unit_lock.h"
#include "run/worker/pc_room.h"
#include "run/worker/pc_work_folder.h"
#include "run/worker/run_mark.h"
#include "run/history/run_history.h"
#include "package/signing/sha256.h"
#include "run/worker/free_space.h"

namespace zelfw {
namespace {

constexpr const char* kNandModel = "2731";
constexpr const char* kPackageXml = "zelFWUpd.xml";
// The program's own setting that bounds the NAND step's scan and format polls.
constexpr std::string_view kSettingNandMaxPolls = "NandMaxPolls";
constexpr int32_t kOutOfMemoryCode = static_cast<int32_t>(0x8007000Eu);  // E_OUTOFMEMORY

std::string WithoutTrailingSpace(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The outcome so far. The first failure told is the one that stands: a
// link that then fails to close does not replace it.
struct RunRecord {
  UpdateOutcome outcome;
  bool failed = false;

  void Failed(std::string text, FailureKind kind) {
    if (failed) return;
    failed = true;
    if (outcome.finished) return;
    outcome.failure_text = WithoutTrailingSpace(std::move(text));
    outcome.failure_kind = kind;
  }
};

// Exits before and around the link: the current step fails, the log says
// why (log may write nothing; then the run's last entry is the reason) and
// Cancel is offered again.
template <typename Log>
void Fail(UpdateHost& host, RunRecord& record, FailureKind kind, Log log) {
  SetStepIcon(CurrentStep(), StepIconKind::Failed);
  log();
  record.Failed(LastLogEntry(), kind);
  host.ShowCancel();
}

// A package that does not parse: text 10105 and, when the parser got as far
// as the text, where it stopped and why. Both lines are the failure told.
void FailToLoad(UpdateHost& host, RunRecord& record, const std::string& package_path,
                const XmlParseError& error) {
  SetStepIcon(CurrentStep(), StepIconKind::Failed);
  LogText(text_id::kPackageNotLoaded, package_path);
  std::string text = LastLogEntry();
  if (error.line > 0) {
    LogText(text_id::kPackageParsePosition, error.line, error.column, error.message);
    text += "\n" + LastLogEntry();
  }
  record.Failed(std::move(text), FailureKind::kPackageXml);
  host.ShowCancel();
}

// The package's signature against the policy, before the unit is touched:
// false when the run is refused (then failed like any exit before the link).
bool AcceptSignature(UpdateHost& host, RunRecord& record, const PackageSignature& signature,
                     const RunOptions& options) {
  switch (signature.state) {
    // said on the screen, not in the log: the log's lines stay those of an update
    case SignatureState::Signed:
      ShowUnloggedEntry(FormatText(LoadLanguageString(text_id::kPackageSignedBy), signature.signer));
      // told, but never the reason a later exit gives
      ForgetLastLogEntry();
      record.outcome.signer = signature.signer;
      return true;
    case SignatureState::Unsigned:
      if (!options.require_signature && !RequireSignatureSetting()) {
        ShowUnloggedEntry(LoadLanguageString(text_id::kPackageUnsigned));
        ForgetLastLogEntry();
        return true;
      }
      record.outcome.refused = true;
      Fail(host, record, FailureKind::kUnsignedRefused,
           [] { LogText(text_id::kPackageSignatureRequired); });
      return false;
    case SignatureState::Refused: break;
  }
  record.outcome.refused = true;
  Fail(host, record, signature.refusal_kind, [&] { AppendLogEntry(signature.refusal); });
  return false;
}

NandLimits NandLimitsFromSettings() {
  NandLimits limits;
  const std::string text = GetSetting(kSettingNandMaxPolls, "");
  uint32_t polls = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), polls);
  if (ec == std::errc() && end == text.data() + text.size() && polls > 0) limits.max_polls = polls;
  return limits;
}

// A dry run from the free space on: the package as the update would load
// and validate it, with nothing put on the unit.
void RunDry(UpdateHost& host, RunRecord& record, zelCFWRAPI& rapi, zelCFWUpdate& update,
            const XmlDocument& dom, const RunOptions& options) {
  const UnitFreeSpace space = MeasureFreeSpace(rapi);
  update.LoadWithoutHandler(dom.AsNode());
  PackagePlan plan = PlanItems(update.Children());
  MeasureNeeds(update.Children(), plan);
  LogLiteral("Validation...\t\t\t\t\t\t\r");
  const bool fits = FitToUnit(update.Children(), plan, space.object_store, space.hdd);
  if (options.show_plan) options.show_plan(plan);
  if (!fits) {
    // the plan marks every item that does not fit; the run names the first
    for (const PlanStep& step : plan.steps) {
      if (step.not_fit.empty()) continue;
      if (step.no_room) throw NoRoomError(*step.no_room);
      throw Error(step.not_fit, FailureKind::kNoRoom);
    }
  }
  LogLiteral("Validate complete\t\t\t\t\t\r");
  SetStepIcon(0, StepIconKind::Done);
  LogText(text_id::kDryRunComplete);
  record.outcome.finished = true;
  host.UpdateFinished();
}

// What the run writes on the PC: the journal's records, the INI working
// copies and, for the NAND model, a new backup as large as the last one
// beside it (a unit never backed up has its room checked once its NAND's
// size is known, before the first block is read).
std::vector<PcRoomNeed> PcRoomNeeds(UpdateHost& host, zelCFWUpdate& update,
                                    const std::string& nand_backup_path, const UnitJournal* journal) {
  std::vector<PcRoomNeed> needs;
  if (journal) needs.push_back({journal->file().parent_path(), kJournalRoom});
  const std::filesystem::path work = PcWorkFolder();
  needs.push_back({work.empty() ? TempDirectory() : work, WorkingCopyBytes(update.Children())});
  if (host.ModelCode().value_or("") == kNandModel) {
    std::error_code ec;
    const uintmax_t last = std::filesystem::file_size(nand_backup_path, ec);
    if (!ec) needs.push_back({std::filesystem::path(nand_backup_path).parent_path(), last});
  }
  return needs;
}

// Steps 10 to 19: from the free space to the offer of Finish. Standard
// exceptions pass out to the caller's exit 5.
void RunConnected(UpdateHost& host, RunRecord& record, zelCFWRAPI& rapi, zelCFWUpdate& update,
                  const XmlDocument& dom, const std::string& nand_backup_path,
                  UnitJournal* journal, RunMark* mark) {
  // what the unit says of an update cut short elsewhere comes first: a run
  // that cannot reach that update's journal changes nothing
  if (mark) mark->Settle();
  // what an earlier run cut short is put right before anything new happens
  if (journal) {
    const RecoveryResult recovery = RecoverUnit(rapi, *journal);
    if (recovery.resolved > 0 && CurrentRunHistory()) CurrentRunHistory()->Recovered();
    // the text says what to do: the journal is never left as the only way out
    if (!recovery.damage.empty())
      throw Error(FormatText(LoadLanguageString(text_id::kJournalDamaged), journal->file().string(),
                             recovery.damage),
                  FailureKind::kJournalDamaged);
    if (!recovery.clean())
      throw Error(FormatText(LoadLanguageString(text_id::kJournalMismatch),
                             recovery.mismatch.empty() ? std::string("?") : recovery.mismatch,
                             journal->file().string()),
                  recovery.nand_backup_mismatch ? FailureKind::kNandBackupMismatch
                                                : FailureKind::kJournalMismatch);
  }
  if (mark) mark->AfterRecovery();

  // measured and counted in 64 bits: a unit with 4 GiB or more free is not
  // taken for a nearly full one
  UnitFreeSpace space = MeasureFreeSpace(rapi);
  uint64_t object_store_free = space.object_store;
  uint64_t volume_free = space.hdd;
  uint64_t total_bytes = 0;

  update.Load(dom.AsNode());
  if (RunHistory* history = CurrentRunHistory()) history->SetItemsLoaded(static_cast<int64_t>(update.Children().size()));
  update.Validate(object_store_free, volume_free, total_bytes);
  CheckPcRoom(PcRoomNeeds(host, update, nand_backup_path, journal));
  SetStepIcon(0, StepIconKind::Done);

  if (host.ModelCode().value_or("") == kNandModel) {
    // once begun, the NAND step runs to its end (a formatted NAND is always
    // written back and mounted); a stop asked for before it leaves here
    StopHereIfRequested();
    NoteRunStep(1);
    VerifyRepairNand(nand_backup_path, NandLimitsFromSettings());
    LogText(text_id::kNandBackupKept, nand_backup_path);
  } else {
    SetStepIcon(1, StepIconKind::Running);
    SetStepIcon(1, StepIconKind::Warning);
  }

  SetStepIcon(2, StepIconKind::Running);
  NoteRunStep(2);
  ResetProgress(total_bytes);
  // priced from here: what remains of the run is its items' work
  BeginRunTimeEstimate(PlannedRunWork(update.Children(), UnitCopyCheckEnabled()));
  UndoGuard end_estimate([] { EndRunTimeEstimate(); });
  uint32_t contained = 0;
  update.Execute(contained);
  if (RunHistory* history = CurrentRunHistory()) history->SetItemsLeft(static_cast<int64_t>(update.Children().size()));
  record.outcome.undone = update.UndoneTransactions();
  record.outcome.leftovers = update.Leftovers().size();
  // a transaction that was undone is part of the package that did not happen
  SetStepIcon(2, record.outcome.undone.empty() ? StepIconKind::Done : StepIconKind::Warning);

  SetStepIcon(3, StepIconKind::Running);
  NoteRunStep(3);
  // nothing is left that another PC could not put right: the unit's mark
  // goes before the unit restarts
  if (mark) mark->Finish();
  // every item is in place, but a link lost on the way out (while clean-up
  // was deleting what the items no longer need) leaves that and the restart
  // undone: the run says so instead of passing for a complete one
  bool link_down = LinkDown(rapi);
  if (!link_down) {
    LogText(text_id::kRestartingUnit);
    try {
      uint32_t out_size = 0;
      uint8_t* out = nullptr;
      CallRemoteFunction(rapi, "zelFWSysReboot", 0, nullptr, &out_size, &out);
      LogText(text_id::kUnitRestarting);
    } catch (...) {
      // a unit that does not take the reboot is restarted by its user; the
      // update itself is complete, unless the link itself went
      link_down = LinkDown(rapi);
    }
  }
  if (link_down) {
    record.outcome.disconnected = true;
    LogText(text_id::kAppliedLinkLost);
  }
  const bool finalized = FinalizeUpdate();
  SetStepIcon(3, finalized && !link_down ? StepIconKind::Done : StepIconKind::Warning);
  if (!link_down && record.outcome.leftovers > 0)
    LogText(text_id::kLeftoversForNextRun, static_cast<uint32_t>(record.outcome.leftovers));
  record.outcome.finished = true;
  host.UpdateFinished();
}

// The reason as the log frames it: the text between texts 10103 and 10104,
// unless it is empty or cannot be told from them; then the closing text,
// the run's last entry, stands for it.
std::string FramedReason(const std::string& before, const std::string& text,
                         const std::string& after) {
  const bool framed = !before.empty() && before != after && !text.empty() && text != before &&
                      text != after;
  return framed ? text : after;
}

// Exit 5: undo what can be undone and tell the log why the run stopped.
void FailConnected(UpdateHost& host, RunRecord& record, zelCFWRAPI& rapi, zelCFWUpdate& update,
                   const std::exception& failure, bool dry_run, RunMark* mark) {
  const char* text = failure.what();
  if (const auto* no_room = dynamic_cast<const NoRoomError*>(&failure))
    record.outcome.no_room = no_room->room();
  // refused for the PC's room once the package was loaded: all the run put
  // on the unit is its handler copy, and the text says so
  std::string with_handler;
  if (KindOf(failure) == FailureKind::kPcNoRoom && rapi.HandlerPath()) {
    with_handler = std::string(text) + " " +
                   FormatText(LoadLanguageString(text_id::kPcNoRoomHandlerLeft), *rapi.HandlerPath());
    text = with_handler.c_str();
  }
  if (const auto* marked = dynamic_cast<const UnitMarkRefusal*>(&failure)) {
    record.outcome.marked_elsewhere = !marked->busy();
    record.outcome.unit_busy = marked->busy();
  }
  // asked first: the roll-back's own calls would hide how the link ended
  record.outcome.disconnected = LinkLost(rapi);
  if (RunHistory* history = CurrentRunHistory()) history->SetItemsLeft(static_cast<int64_t>(update.Children().size()));
  // a dry run changed nothing, so there is nothing to undo
  if (!dry_run) {
    try {
      update.Rollback();
    } catch (...) {
      // the roll-back stops where it failed; the failure itself must still be told
    }
  }
  // a roll-back that left nothing for another PC to put right takes the mark with it
  if (mark) mark->Finish();
  SetStepIcon(CurrentStep(), StepIconKind::Failed);
  const std::string before = LoadLanguageString(text_id::kUpdateFailed);
  const std::string reason = NarrowToUtf8(text);
  const std::string after = LoadLanguageString(text_id::kUpdateStopped);
  AppendLogEntry(before);
  AppendLogEntry(reason);
  AppendLogEntry(after);
  record.Failed(FramedReason(before, reason, after), KindOf(failure));
  if (record.outcome.disconnected) LogText(text_id::kUnitDisconnected);
  host.ShowCancel();
}

// The journal of the unit the run talks to, made current for the run; none
// when the unit's serial number is not known.
std::optional<UnitJournal> OpenJournal(const std::optional<std::string>& serial) {
  if (!serial) return std::nullopt;
  return UnitJournal(JournalPathForSerial(*serial));
}

}  // namespace

UpdateOutcome RunUpdate(UpdateHost& host, const std::string& program_dir,
                        const RunOptions& options) {
  RunRecord record;
  ForgetLastLogEntry();
  ForgetProgressTotal();
  ResetUndoSteps();
  SetCurrentStep(0);
  SetStepIcon(0, StepIconKind::Running);
  const std::filesystem::path dir(program_dir);
  const std::string package_path = (dir / kPackageXml).string();
  // payload and device handler are named relative to the package's folder
  SetProgramFolder(program_dir);

  // held to the end of the run: one program at a time works on a unit
  UnitLock unit_lock;
  ResetUnitTraffic();
  // written last, with the outcome as it stands when the run returns
  std::optional<RunHistory> history;
  UndoGuard end_history([&] {
    if (history) history->End(record.outcome);
    SetCurrentRunHistory(nullptr);
  });
  try {
    const std::optional<std::string> serial =
        options.unit_serial ? options.unit_serial() : std::nullopt;
    // every attempt with a unit is remembered, from its start to its end
    if (serial && !options.dry_run) history.emplace(*serial, host.ModelCode().value_or(""), program_dir);
    SetCurrentRunHistory(history ? &*history : nullptr);
    if (serial) {
      if (std::optional<std::string> refused = unit_lock.Take(*serial)) {
        if (history) history->Begin(false);
        record.outcome.unit_busy = unit_lock.busy();
        // the log beside the package may be the running update's own
        Fail(host, record, unit_lock.refusal_kind(), [&] {
          if (unit_lock.busy())
            ShowUnloggedEntry(*refused);
          else
            AppendLogEntry(*refused);
        });
        return record.outcome;
      }
    }
    if (history) {
      history->Begin(true);
      history->Step(0);
    }
    // the run's INI working copies, in a folder the next run of the unit empties
    std::optional<RunWorkFolder> work_folder;
    if (serial) work_folder.emplace(*serial);
    const std::string nand_backup_path = NandBackupPath(options.nand_backup_path, serial);
    Ref<zelCFWRAPI> rapi = GetFWRAPI();

    std::optional<XmlDocument> dom;
    XmlParseError parse_error;
    // the package file is read once: the bytes parsed are the bytes checked
    std::string package_bytes;
    try {
      dom = XmlDocument::ParseFile(package_path, &parse_error, package_bytes);
    } catch (const OutOfMemoryError&) {
      // the parser itself could not be made
      Fail(host, record, FailureKind::kOutOfMemory,
           [] { LogText(text_id::kXmlParserNotCreated, kOutOfMemoryCode); });
      return record.outcome;
    }
    if (!dom) {
      FailToLoad(host, record, package_path, parse_error);
      return record.outcome;
    }

    // a name of the package that is a device, FIFO or socket is never read:
    // refused before the unit is touched instead of blocking the run
    const std::vector<PackageFile> package_files = FilesThePackageUses(*dom, program_dir);
    if (const std::vector<PackageFile> odd = FilesNotRegular(package_files); !odd.empty()) {
      record.outcome.refused = true;
      Fail(host, record, FailureKind::kPackageDamaged,
           [&] { LogText(text_id::kPackageFileNotRegular, odd.front().pc_path); });
      return record.outcome;
    }

    // only what the package maker signed reaches the unit: checked before
    // the link is opened; the payloads are hashed as they are copied
    const ReadPackageFile parsed[] = {{kPackageXml, package_bytes}};
    const PackageSignature signature =
        CheckPackageSignature(*dom, program_dir, LoadTrustedKeys(), PayloadHashing::AtCopy, parsed);
    if (history) history->SetPackage(ToHex(Sha256Of(package_bytes)), signature.manifest_sha256, signature.signer);
    if (!AcceptSignature(host, record, signature, options)) return record.outcome;
    std::optional<ManifestPayloadChecker> checker;
    if (signature.state == SignatureState::Signed) checker.emplace(signature.files);
    SetCurrentPayloadChecker(checker ? &*checker : nullptr);
    UndoGuard no_checker([] { SetCurrentPayloadChecker(nullptr); });
    // what leaves the PC from outside the package's folder, and what the
    // update leaves out, is said before the unit is touched
    for (const std::string& notice : PackageNotices(*dom, program_dir)) ShowNotice(notice);

    // a dry run keeps no journal: what an earlier run left is for the next real one
    std::optional<UnitJournal> journal = options.dry_run ? std::nullopt : OpenJournal(serial);
    SetCurrentJournal(journal ? &*journal : nullptr);
    UndoGuard no_journal([] { SetCurrentJournal(nullptr); });

    // the NAND step writes only where the program may: refused before the
    // link is opened, so a wrong --nand-backup never reaches the unit
    if (!options.dry_run && host.ModelCode().value_or("") == kNandModel) {
      const std::optional<NandEntry> recorded =
          journal && !journal->damage() ? journal->entries().nand : std::nullopt;
      if (std::optional<std::string> refused = RefusedBackupPlace(nand_backup_path, recorded)) {
        Fail(host, record, FailureKind::kPcFileRefused, [&] { AppendLogEntry(*refused); });
        return record.outcome;
      }
    }

    auto update = std::make_unique<zelCFWUpdate>();
    // the room known before the package loads (the journal's reserve, a new
    // NAND backup as large as the last one) is checked before the unit is
    // touched at all; the INI working copies are added once the items are known
    if (!options.dry_run) {
      try {
        CheckPcRoom(PcRoomNeeds(host, *update, nand_backup_path, journal ? &*journal : nullptr));
      } catch (const std::exception& e) {
        Fail(host, record, KindOf(e), [&] { LogNarrowText(e.what()); });
        return record.outcome;
      }
    }
    try {
      rapi->Connect();
    } catch (const std::exception& e) {
      Fail(host, record, KindOf(e), [&] { LogNarrowText(e.what()); });
      return record.outcome;
    } catch (...) {
      Fail(host, record, FailureKind::kNoLink, [] { LogText(text_id::kConnectUnexpectedError); });
      return record.outcome;
    }

    UnitJournal* const unit_journal = journal ? &*journal : nullptr;
    // the unit carries the mark of this run while its journal holds what
    // another PC could not put right
    std::optional<RunMark> run_mark;
    if (unit_journal && serial) run_mark.emplace(*rapi, *unit_journal, *serial);
    RunMark* const mark = run_mark ? &*run_mark : nullptr;
    try {
      if (options.dry_run)
        RunDry(host, record, *rapi, *update, *dom, options);
      else
        RunConnected(host, record, *rapi, *update, *dom, nand_backup_path, unit_journal, mark);
    } catch (const std::exception& e) {
      FailConnected(host, record, *rapi, *update, e, options.dry_run, mark);
    }
    rapi->Disconnect();
  } catch (const std::exception& e) {
    // before the link: no wrapper could be made for the chosen unit
    Fail(host, record, KindOf(e), [&] { LogNarrowText(e.what()); });
  } catch (...) {
    // not a standard exception (out of memory in the XML layer): the package
    // document goes without a roll-back and the link stays as it is
    Fail(host, record, FailureKind::kOutOfMemory, [] {});
  }
  return record.outcome;
}

}  // namespace zelfw
