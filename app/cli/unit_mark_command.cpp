// zelfwupd-cli mark show|clear: the unit's mark of an unfinished update
// (device/unit_mark.h), for the desk. Clearing is for a user who knows
// better than the mark (the computer it names is gone, and the unit was put
// right by hand): what the mark said is kept in the state folder first.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "app/cli/commands.h"
#include "app/cli/desk_tool.h"
#include "app/program_start.h"
#include "device/fw_rapi.h"
#include "device/journal/unit_journal.h"
#include "device/unit_mark.h"
#include "platform/base/pc_identity.h"
#include "platform/base/undo_guard.h"
#include "platform/io/file_io.h"
#include "platform/io/own_files.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "platform/output/pc_file_error.h"

namespace zelfw::cli {
namespace {

namespace fs = std::filesystem;

struct MarkOptions {
  std::string unit;
};

// Appends what was cleared to "<serial>.mark-cleared" in the state folder,
// durably, before the unit loses it. False, said, when it cannot be kept.
bool KeepClearedMark(const fs::path& file, const std::string& text) {
  OwnCheck check;
  if (OwnCheck folder = MakeOwnFolder(file.parent_path()); !folder) {
    SayError(OwnRefusalText(folder));
    return false;
  }
  UniqueFd fd = OpenOwnFile(file, O_WRONLY | O_CREAT | O_APPEND, &check);
  if (!fd) {
    SayError(check.fault == OwnFault::kSystem ? PcFileNotWrittenText(file.string(), std::strerror(check.error))
                                              : OwnRefusalText(check));
    return false;
  }
  const std::string line = UtcTimestamp() + " " + PcUserName() + "@" + PcHostName() + " " + text + "\n";
  if (!WriteAll(fd.get(), line.data(), line.size()) || ::fsync(fd.get()) != 0) {
    SayError(PcFileNotWrittenText(file.string(), std::strerror(errno)));
    return false;
  }
  return true;
}

void ShowFound(const FoundMark& found, const std::string& serial) {
  if (found.unreadable) {
    Say(FormatText(LoadLanguageString(text_id::kUnitMarkUnreadable), serial, *found.unreadable));
  } else if (found.mark) {
    const UnitMark& m = *found.mark;
    Say(FormatText(LoadLanguageString(text_id::kCliMarkShown), serial, m.host, m.user, m.since, m.journal,
                   std::string(MarkNandName(m.nand))));
    if (m.nand != MarkNand::kNone && m.backup_check)
      Say(FormatText(LoadLanguageString(text_id::kUnitMarkBackupThere), m.backup, m.backup_check->size,
                     Crc64Text(m.backup_check->crc64)));
  } else {
    Say(FormatText(LoadLanguageString(text_id::kCliMarkNone), serial));
  }
}

int MarkCommand(const MarkOptions& o, const std::string& exe_dir, bool clear) {
  const UnitChoice unit = StartUnit(o.unit, exe_dir);
  const std::optional<std::string> serial = SerialOf(unit);
  if (!serial) return kExitBadUnit;
  UnitLock lock;
  if (std::optional<int> status = TakeUnitLock(lock, *serial)) return *status;
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  rapi->Connect();
  UndoGuard disconnect([&rapi] { rapi->Disconnect(); });
  const FoundMark found = ReadUnitMark(*rapi);
  if (!clear || !found.any()) {
    ShowFound(found, *serial);
    return 0;
  }
  const fs::path kept = fs::path(JournalPathForSerial(*serial)).replace_extension(".mark-cleared");
  if (!KeepClearedMark(kept, found.text)) return kExitFailed;
  ClearUnitMark(*rapi);
  Say(FormatText(LoadLanguageString(text_id::kCliMarkCleared), *serial, kept.string()));
  return 0;
}

}  // namespace

void AddMarkCommand(CLI::App& app, const std::string& exe_dir, Action& action) {
  auto o = std::make_shared<MarkOptions>();
  CLI::App* mark = app.add_subcommand("mark", "The unit's mark of an unfinished update");
  mark->require_subcommand(1);
  for (const bool clear : {false, true}) {
    CLI::App* cmd = mark->add_subcommand(
        clear ? "clear" : "show",
        clear ? "Clear the unit's mark (what it said is kept in the state folder)"
              : "Print the unit's mark: where its update was cut short and where its NAND backup is");
    cmd->add_option("--unit", o->unit,
                    "The unit: sim:FOLDER (default: $ZELFW_UNIT, else $XDG_DATA_HOME/zelfwupd/sim-unit)");
    cmd->callback([&action, o, exe_dir, clear] { action = [o, exe_dir, clear] { return MarkCommand(*o, exe_dir, clear); }; });
  }
}

}  // namespace zelfw::cli
