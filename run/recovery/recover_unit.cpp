#include "run/recovery/recover_unit.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "device/remote_files.h"
#include "device/unit_file.h"
#include "platform/base/error.h"
#include "platform/output/output.h"
#include "run/nand/backup_file.h"
#include "run/nand/nand_calls.h"
#include "run/nand/verify_repair_nand.h"

namespace zelfw {
namespace {

class Recovery {
 public:
  Recovery(zelCFWRAPI& rapi, UnitJournal& journal) : rapi_(rapi), api_(rapi.Api()), journal_(journal) {}

  RecoveryResult Run() {
    // copies: every step clears its own entry from the journal
    const JournalEntries entries = journal_.entries();
    // every run leaves its handler copy for the next one to delete; anything
    // more is what a run cut short left
    const bool interrupted = entries.nand || !entries.transactions.empty() ||
                             !entries.asides.empty() ||
                             std::any_of(entries.temps.begin(), entries.temps.end(),
                                         [](const UnitTempEntry& t) { return t.kind != UnitTempKind::Handler; });
    if (interrupted)
      LogLiteral("The journal %ls lists changes of an interrupted update; putting them right.",
                 journal_.file().string());
    const bool nand_kept = entries.nand && !Nand(*entries.nand);
    for (const TransactionEntry& t : entries.transactions) Transaction(t);
    for (const AsideEntry& a : entries.asides) Aside(a);
    for (const UnitTempEntry& t : entries.temps) {
      // the handler copy a kept NAND entry needs stays for the next attempt
      if (nand_kept && t.path == entries.nand->handler_path) continue;
      Temp(t);
    }
    if (!result_.clean())
      LogLiteral("Recovery incomplete: %u journal entries kept.", result_.kept);
    else if (interrupted)
      LogLiteral("Recovery complete.");
    return result_;
  }

 private:
  // The size of a unit file, or nothing when it does not exist. A file that
  // cannot be reached is a failure: recovery must not guess.
  std::optional<uint64_t> SizeOnUnit(const std::string& path) {
    uint64_t size = 0;
    if (ProbeUnitFile(api_, path, &size)) return size;
    uint32_t error = api_.GetLastError();
    if (IsMissingFileError(error)) return std::nullopt;
    throw Error(FormatText("Couldn't read %ls on the unit (%u)", path, error));
  }

  bool Kept(const std::string& why) {
    LogLiteral("Journal entry kept, it no longer matches the unit: %ls", why);
    ++result_.kept;
    return false;
  }

  void Delete(const std::string& path) {
    DeleteUnitFile(rapi_, path);
    LogLiteral("Deleted %ls.", path);
  }

  void MoveBack(const std::string& aside, const std::string& target) {
    if (api_.MoveFileW(aside, target) != 1)
      throw Error(FormatText("Couldn't move %ls back to %ls (%u)", aside, target, api_.GetLastError()));
    LogLiteral("Restored %ls from %ls.", target, aside);
  }

  bool Nand(const NandEntry& n) {
    if (n.phase < NandPhase::Formatting) {
      // the NAND was not changed: it only needs mounting again
      ::unlink((n.backup_path + ".part").c_str());
      if (!n.handler_path.empty() && SizeOnUnit(n.handler_path)) {
        rapi_.SetHandlerPath(n.handler_path);
        NandMount(rapi_);
        LogLiteral("NAND mounted again; its contents were not changed.");
      }
      journal_.ClearNand();
      ++result_.resolved;
      return true;
    }
    // Only the backup read from this unit goes back: the size and checksum
    // it had when its read was complete, and the unit's NAND size.
    const uint64_t expected = uint64_t{n.blocks} * n.block_size;
    const std::optional<NandBackupCheck> found = MeasureBackup(n.backup_path);
    if (!found || expected == 0 || found->size != expected || (n.backup && *found != *n.backup)) {
      LogText(text_id::kNandBackupMismatch, n.backup_path);
      return Kept(FormatText("NAND backup %ls is not the one read from this unit's %u blocks of %u bytes",
                             n.backup_path, n.blocks, n.block_size));
    }
    if (!n.backup)
      LogLiteral("The journal of an earlier version has no checksum of %ls; its size matches.",
                 n.backup_path);
    if (n.handler_path.empty() || !SizeOnUnit(n.handler_path))
      return Kept(FormatText("handler library %ls for the NAND write-back is gone", n.handler_path));
    rapi_.SetHandlerPath(n.handler_path);
    NandReply geometry = NandUmount(rapi_);
    if (geometry.Word(0) != n.blocks || geometry.Word(1) != n.block_size)
      return Kept(FormatText("the unit's NAND is now %u blocks of %u bytes", geometry.Word(0),
                             geometry.Word(1)));
    LogLiteral("Writing the NAND back from %ls...", n.backup_path);
    WriteNandFromBackup(rapi_, n.backup_path, n.blocks, n.block_size);
    NandMount(rapi_);
    LogLiteral("NAND written back from %ls and mounted.", n.backup_path);
    journal_.ClearNand();
    ++result_.resolved;
    return true;
  }

  // Puts the old version of one target back. False when the unit no longer
  // holds what was recorded.
  bool RollBackFile(const TransactionFile& f) {
    const std::optional<uint64_t> target = SizeOnUnit(f.target);
    if (f.aside.empty()) {
      // no old version: a target of the new size is the one this run moved in
      if (target && *target != f.new_size) return Kept(FormatText("%ls was changed", f.target));
      if (target) Delete(f.target);
    } else if (const std::optional<uint64_t> aside = SizeOnUnit(f.aside)) {
      if (*aside != *f.old_size) return Kept(FormatText("%ls was changed", f.aside));
      if (target && *target != f.new_size) return Kept(FormatText("%ls was changed", f.target));
      if (target) Delete(f.target);
      MoveBack(f.aside, f.target);
    } else if (!target || *target != *f.old_size) {
      // never set aside, or already back: the old version is the target
      return Kept(FormatText("the old version of %ls is gone", f.target));
    }
    DeleteNewTemp(f);
    return true;
  }

  // Deletes what a committed transaction left: old versions and temporaries.
  // A removal (no new version) has no target to wait for.
  bool CleanFile(const TransactionFile& f) {
    const bool removal = f.new_temp.empty();
    if (!f.aside.empty()) {
      if (const std::optional<uint64_t> aside = SizeOnUnit(f.aside)) {
        if (*aside != *f.old_size) return Kept(FormatText("%ls was changed", f.aside));
        if (!removal && !SizeOnUnit(f.target))
          return Kept(FormatText("%ls is missing; its old version stays in %ls", f.target, f.aside));
        Delete(f.aside);
      }
    }
    DeleteNewTemp(f);
    return true;
  }

  void DeleteNewTemp(const TransactionFile& f) {
    if (!f.new_temp.empty() && SizeOnUnit(f.new_temp)) Delete(f.new_temp);
  }

  void Transaction(const TransactionEntry& t) {
    const bool committed = t.phase == TransactionPhase::Cleaning;
    bool all = true;
    for (const TransactionFile& f : t.files) all = (committed ? CleanFile(f) : RollBackFile(f)) && all;
    if (!all) return;
    LogLiteral(committed ? "Transaction %ls: leftovers deleted." : "Transaction %ls rolled back.", t.id);
    journal_.ClearTransaction(t.id);
    ++result_.resolved;
  }

  void Aside(const AsideEntry& a) {
    const std::optional<uint64_t> target = SizeOnUnit(a.target);
    if (const std::optional<uint64_t> aside = SizeOnUnit(a.aside)) {
      if (*aside != a.size) {
        Kept(FormatText("%ls was changed", a.aside));
        return;
      }
      // a move never replaces its target: a target present is the new file
      if (target)
        Delete(a.aside);
      else
        MoveBack(a.aside, a.target);
    } else {
      // deleted once its item was done (a removal's target is gone too):
      // nothing is left to put back
      LogLiteral("%ls is already gone.", a.aside);
    }
    journal_.ClearAside(a.aside);
    ++result_.resolved;
  }

  void Temp(const UnitTempEntry& t) {
    if (!SizeOnUnit(t.path)) {
      LogLiteral("%ls is already gone.", t.path);
    } else if (t.kind == UnitTempKind::Handler) {
      DeleteUnitFile(rapi_, t.path);
      LogLiteral("Deleted %ls, the handler copy of an earlier update.", t.path);
    } else {
      Delete(t.path);
    }
    journal_.ClearUnitTemp(t.path);
    ++result_.resolved;
  }

  zelCFWRAPI& rapi_;
  RemoteApi& api_;
  UnitJournal& journal_;
  RecoveryResult result_;
};

}  // namespace

RecoveryResult RecoverUnit(zelCFWRAPI& rapi, UnitJournal& journal) {
  if (journal.damage()) {
    LogLiteral("The journal %ls is damaged (%ls); it is kept and the unit left as it is.",
               journal.file().string(), *journal.damage());
    return {0, 1};
  }
  if (journal.entries().empty()) return {};
  return Recovery(rapi, journal).Run();
}

}  // namespace zelfw
