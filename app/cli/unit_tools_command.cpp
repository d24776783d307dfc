// zelfwupd-cli journal show|discard and nand restore: the desk's tools for
// one unit whose update was cut short. Each takes the unit's lock first, so
// that they never act beside a running update of the unit.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/cli/commands.h"
#include "app/cli/desk_tool.h"
#include "app/program_start.h"
#include "app/unit_selection.h"
#include "device/fw_rapi.h"
#include "device/journal/unit_journal.h"
#include "device/unit_file.h"
#include "package/program_folder.h"
#include "package/update_package.h"
#include "package/xml/xml.h"
#include "platform/base/error.h"
#include "platform/base/undo_guard.h"
#include "platform/io/file_io.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "run/nand/backup_location.h"
#include "run/nand/recorded_backups.h"
#include "run/nand/restore_nand.h"
#include "run/worker/run_mark.h"
#include "device/unit_mark.h"
#include "platform/base/pc_identity.h"
#include "run/nand/backup_file.h"
#include "run/unit_lock.h"
#include "platform/output/pc_file_error.h"

namespace zelfw::cli {
namespace {

namespace fs = std::filesystem;

struct ToolOptions {
  std::string unit;
  std::string from;
  std::string package_dir;
  bool yes = false;
};


// The unit's lock for a desk tool, as an update takes it; the exit status
// when another program holds it or it cannot be taken.
std::optional<int> TakeUnitLock(UnitLock& lock, const std::string& serial) {
  // A value from Take is the text of a refusal, and nullopt means the lock is held. The lock
  // object belongs to the caller, so it outlives this helper.
  const std::optional<std::string> refused = lock.Take(serial);
  if (!refused) return std::nullopt;
  SayError(*refused);
  // busy() tells a unit in use by another program from a lock that could not be taken, so a script
  // can wait and retry in the first case.
  return lock.busy() ? kExitUnitBusy : kExitFailed;
}

int JournalShow(const ToolOptions& o, const std::string& exe_dir) {
  const UnitChoice unit = StartUnit(o.unit, exe_dir);
  const std::optional<std::string> serial = SerialOf(unit);
  if (!serial) return kExitBadUnit;
  // a journal being written by a running update is not read half-way
  UnitLock lock;
  if (std::optional<int> status = TakeUnitLock(lock, *serial)) return *status;
  const UnitJournal journal(JournalPathForSerial(*serial));
  if (journal.damage()) {
    SayError(FormatText(LoadLanguageString(text_id::kCliJournalDamaged), journal.file().string(),
                        *journal.damage()));
    // its bytes as they are, when it is the program's own file to read
    std::string text;
    std::optional<std::string> refused;
    if (ReadJournalFile(journal.file(), text, refused)) std::printf("%s", text.c_str());
    return kExitFailed;
  }
  if (journal.entries().empty()) {
    Say(FormatText(LoadLanguageString(text_id::kCliJournalEmpty), *serial));
    return 0;
  }
  Say(journal.file().string() + ":");
  std::printf("%s", FormatJournal(journal.entries()).c_str());
  return 0;
}


// UTC to the second, without colons or spaces, for use in a file name. Date, T, time and Z make 8
// + 1 + 6 + 1 = 16 characters, which with the closing null fit the buffer of 32.
std::string Timestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

int JournalDiscard(const ToolOptions& o, const std::string& exe_dir) {
  const UnitChoice unit = StartUnit(o.unit, exe_dir);
  const std::optional<std::string> serial = SerialOf(unit);
  if (!serial) return kExitBadUnit;
  UnitLock lock;
  // The lock comes before the journal is read, so that the entries judged below belong to the same
  // file that is then renamed. It stays in scope until the function returns.
  if (std::optional<int> status = TakeUnitLock(lock, *serial)) return *status;
  const fs::path file = JournalPathForSerial(*serial);
  const UnitJournal journal(file);
  // Having nothing to discard counts as success and leaves no copy behind. A damaged journal goes
  // on to the rename even if no entries could be read from it.
  if (!journal.damage() && journal.entries().empty()) {
    Say(FormatText(LoadLanguageString(text_id::kCliJournalEmpty), *serial));
    return 0;
  }
  // the copy keeps the journal's own bytes, damaged or not; a NAND backup
  // it names is never touched
  const fs::path copy = fs::path(file).concat(".discarded-" + Timestamp());
  // Only a suffix was added to the path, so the journal moves within its own folder and is no
  // longer found under its usual name. A set error code means failure, and the success messages
  // below are then skipped.
  if (std::error_code ec = RenameDurably(file, copy)) {
    SayError(PcFileNotWrittenText(copy.string(), ec.message()));
    return kExitFailed;
  }
  Say(FormatText(LoadLanguageString(text_id::kCliJournalDiscarded), *serial, copy.string()));
  // The journal object was built before the rename, so it can still tell which backup the
  // set-aside file names.
  if (const std::optional<NandEntry>& nand = journal.entries().nand)
    Say(FormatText(LoadLanguageString(text_id::kCliJournalKeepsBackup), nand->backup_path));
  return 0;
}

// A handler library on the unit for the NAND calls: the one the journal's
// NAND entry names when it is still there, else the package's, copied as an
// update copies it (and journaled, so the next run deletes it).
void ChooseHandler(zelCFWRAPI& rapi, const std::optional<NandEntry>& nand,
                   const std::string& package_dir) {
  // The probe asks the unit itself, so the caller must have connected first. An entry with an
  // empty path, or one whose file is gone from the unit, falls through to the package.
  if (nand && !nand->handler_path.empty() && ProbeUnitFile(rapi.Api(), nand->handler_path)) {
    rapi.SetHandlerPath(nand->handler_path);
    return;
  }
  SetProgramFolder(package_dir);
  XmlParseError error;
  std::optional<XmlDocument> dom =
      XmlDocument::ParseFile((fs::path(package_dir) / kPackageFileName).string(), &error);
  // This throws before any restore has begun, and the caller's guards then disconnect and clear
  // the current journal.
  if (!dom) throw Error(FormatText(LoadLanguageString(text_id::kPackageNotLoaded),
                                   (fs::path(package_dir) / kPackageFileName).string()));
  // Load is called for its effect on the unit. The update object is dropped on return, and no
  // update is run from it.
  zelCFWUpdate update;
  update.Load(dom->AsNode());
}

// Whether the user types "yes" for a backup the unit cannot vouch for; no
// terminal to ask on is a no.
bool ConfirmedOnTerminal() {
  if (!::isatty(STDIN_FILENO)) return false;
  std::fputs(LoadLanguageString(text_id::kCliNandConfirm).c_str(), stdout);
  std::fflush(stdout);
  char line[16] = {};
  if (!std::fgets(line, sizeof line, stdin)) return false;
  return std::string(line) == "yes\n" || std::string(line) == "yes";
}

// Asked before a block is written. A backup that a journal or the unit's
// mark records for this unit needs nothing more; any other file must not be
// another unit's recorded backup, is shown for what it overwrites, and is
// written only on --yes or a typed "yes".
bool AcceptRestore(const NandRestore& found, bool recorded, const std::string& backup,
                   const std::string& serial, bool yes) {
  if (recorded) return true;
  const NandBackupCheck check{found.file_size, found.crc64};
  if (std::optional<std::string> other = OtherUnitWithBackup(check, serial)) {
    SayError(FormatText(LoadLanguageString(text_id::kCliNandOtherUnitsBackup), backup, *other, serial));
    return false;
  }
  Say(FormatText(LoadLanguageString(text_id::kCliNandAboutToOverwrite), backup, Crc64Text(found.crc64), serial,
                 found.blocks, found.block_size));
  if (yes || ConfirmedOnTerminal()) return true;
  SayError(LoadLanguageString(text_id::kCliNandNeedsYes));
  return false;
}

// After a restore: the unit's mark no longer says its NAND is at stake. A
// mark of this PC's journal goes once the journal is settled; another
// computer's mark stays (its journal may hold more), without the NAND.
void SettleMarkAfterRestore(zelCFWRAPI& rapi, const FoundMark& found, const UnitJournal& journal) {
  if (!found.mark) return;
  UnitMark mark = *found.mark;
  const bool ours = mark.host == PcHostName() &&
                    mark.journal == fs::absolute(journal.file()).lexically_normal().string();
  if (ours && SettledForMark(journal.entries())) {
    ClearUnitMark(rapi);
    return;
  }
  MirrorNandEntry(std::nullopt, mark);
  WriteUnitMark(rapi, mark);
  if (!ours) Say(FormatText(LoadLanguageString(text_id::kCliMarkStays), mark.host));
}

int NandRestoreCommand(const ToolOptions& o, const std::string& exe_dir) {
  const UnitChoice unit = StartUnit(o.unit, exe_dir);
  const std::optional<std::string> serial = SerialOf(unit);
  if (!serial) return kExitBadUnit;
  UnitLock lock;
  if (std::optional<int> status = TakeUnitLock(lock, *serial)) return *status;
  UnitJournal journal(JournalPathForSerial(*serial));
  const std::optional<NandEntry> nand = journal.damage() ? std::nullopt : journal.entries().nand;
  const std::string backup = !o.from.empty() ? NandBackupPath(o.from, serial)
                             : nand                ? nand->backup_path
                                                   : NandBackupPath("", serial);
  // a backup is read from a plain file only: never through a link, nor from a pipe or a device
  if (struct stat st {}; ::lstat(backup.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    SayError(FormatText(LoadLanguageString(text_id::kNotPlainFile), backup));
    return kExitFailed;
  }
  // the checksum a read recorded holds for the file it was recorded for
  std::optional<NandBackupCheck> expected =
      nand && nand->backup_path == backup ? nand->backup : std::nullopt;

  SetCurrentJournal(journal.damage() ? nullptr : &journal);
  UndoGuard no_journal([] { SetCurrentJournal(nullptr); });
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  rapi->Connect();
  UndoGuard disconnect([&rapi] { rapi->Disconnect(); });
  // the unit's own record of its backup comes first: wherever the journal
  // is, only the file its read produced goes back
  const FoundMark found = ReadUnitMark(*rapi);
  if (found.mark && found.mark->nand != MarkNand::kNone && found.mark->backup_check) {
    const NandBackupCheck& marked = *found.mark->backup_check;
    if (MeasureBackup(backup) != marked) {
      SayError(FormatText(LoadLanguageString(text_id::kCliNandNotRecordedBackup), backup, *serial, marked.size,
                          Crc64Text(marked.crc64)));
      return kExitFailed;
    }
    expected = marked;
  }
  ChooseHandler(*rapi, nand, o.package_dir.empty() ? exe_dir : o.package_dir);
  const bool recorded = expected.has_value();
  const NandRestore done = RestoreNand(*rapi, backup, expected, [&](const NandRestore& file) {
    return AcceptRestore(file, recorded, backup, *serial, o.yes);
  });
  switch (done.status) {
    case NandRestore::Status::kNoBackup:
      SayError(FormatText(LoadLanguageString(text_id::kCliNandNoBackup), backup));
      return kExitFailed;
    case NandRestore::Status::kChanged:
      SayError(FormatText(LoadLanguageString(text_id::kNandBackupMismatch), backup));
      return kExitFailed;
    case NandRestore::Status::kWrongSize:
      SayError(FormatText(LoadLanguageString(text_id::kCliNandWrongSize), backup, done.file_size,
                          done.blocks, done.block_size));
      return kExitFailed;
    case NandRestore::Status::kNotConfirmed:
      return kExitFailed;
    case NandRestore::Status::kRestored:
      break;
  }
  // the NAND is whole and mounted: the step's entry has nothing left to do
  if (nand && !journal.damage()) journal.ClearNand();
  SettleMarkAfterRestore(*rapi, found, journal);
  Say(FormatText(LoadLanguageString(text_id::kCliNandRestored), backup, done.blocks, done.block_size));
  return 0;
}

// The option is bound to o.unit by reference, so o must live until parsing is over. Returning cmd
// lets callers wrap add_subcommand in this call.
CLI::App* AddUnitOption(CLI::App* cmd, ToolOptions& o) {
  cmd->add_option("--unit", o.unit,
                  "The unit: sim:FOLDER (default: $ZELFW_UNIT, else $XDG_DATA_HOME/zelfwupd/sim-unit)");
  return cmd;
}

}  // namespace

void AddJournalCommand(CLI::App& app, const std::string& exe_dir, Action& action) {
  // Shared by both subcommands and kept alive by their callbacks after this function returns,
  // since CLI11 holds references into it. Exactly one subcommand is accepted, so the two never
  // compete for it.
  auto o = std::make_shared<ToolOptions>();
  CLI::App* journal = app.add_subcommand("journal", "The unit's journal of an update cut short");
  journal->require_subcommand(1);
  CLI::App* show = AddUnitOption(journal->add_subcommand("show", "Print what the unit's journal holds"), *o);
  // The callback only stores the work in action, and the command runs when the caller invokes
  // that. action is held by reference and must outlive the parse, while exe_dir is copied.
  show->callback([&action, o, exe_dir] { action = [o, exe_dir] { return JournalShow(*o, exe_dir); }; });
  CLI::App* discard = AddUnitOption(
      journal->add_subcommand("discard", "Set the unit's journal aside (a copy is kept; NAND backups stay)"), *o);
  discard->callback([&action, o, exe_dir] { action = [o, exe_dir] { return JournalDiscard(*o, exe_dir); }; });
}

void AddNandCommand(CLI::App& app, const std::string& exe_dir, Action& action) {
  auto o = std::make_shared<ToolOptions>();
  CLI::App* nand = app.add_subcommand("nand", "The NAND backup of a unit");
  nand->require_subcommand(1);
  CLI::App* restore = AddUnitOption(
      nand->add_subcommand("restore", "Write a NAND backup back to the unit (checked against its size and checksum)"), *o);
  restore->add_option("--from", o->from,
                      "The backup to write (default: the one the unit's journal names, else SERIAL.Nand.bkp "
                      "in $XDG_STATE_HOME/zelfwupd/)");
  restore->add_option("--package-dir", o->package_dir,
                      "Package whose device handler is copied to the unit when none is left there");
  restore->add_flag("--yes", o->yes,
                    "Write a backup that the unit does not record (a journal or the unit's mark) without asking");
  restore->callback([&action, o, exe_dir] { action = [o, exe_dir] { return NandRestoreCommand(*o, exe_dir); }; });
}

}  // namespace zelfw::cli
