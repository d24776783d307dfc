#include "run/recovery/recover_unit.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "device/pc_kept_copy.h"
#include "device/remote_files.h"
#include "device/unit_file.h"
#include "platform/base/error.h"
#include "platform/output/output.h"
#include "platform/text/text.h"
#include "run/nand/backup_file.h"
#include "run/nand/nand_calls.h"
#include "run/nand/verify_repair_nand.h"

namespace zelfw {
namespace {

// A unit path whose file name is one of the program's own temporary names
// (FWxxxx.tmp): the only names recovery deletes or moves.
bool IsProgramTempPath(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  if (path.empty() || path[0] != '\\' || slash == std::string::npos) return false;
  const std::string name = path.substr(slash + 1);
  if (name.size() != 10 || (name[0] != 'F' && name[0] != 'f') || (name[1] != 'W' && name[1] != 'w'))
    return false;
  for (size_t i = 2; i < 6; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return EqualsIgnoreAsciiCase(name.substr(6), ".tmp");
}

// The first name the journal holds that the program did not make, or "".
// Targets are the user's files and may be anything; what recovery deletes or
// moves away must be the program's own.
std::string ForeignName(const JournalEntries& entries) {
  for (const UnitTempEntry& t : entries.temps)
    if (!IsProgramTempPath(t.path)) return t.path;
  for (const AsideEntry& a : entries.asides)
    if (!IsProgramTempPath(a.aside)) return a.aside;
  for (const TransactionEntry& t : entries.transactions)
    for (const TransactionFile& f : t.files) {
      if (!f.new_temp.empty() && !IsProgramTempPath(f.new_temp)) return f.new_temp;
      if (!f.aside.empty() && !IsProgramTempPath(f.aside)) return f.aside;
    }
  return "";
}

// A PC copy is the program's own when it is a temporary name in the folder
// the run keeps beside the journal (<serial>.old).
bool IsOwnPcCopy(const UnitJournal& journal, const std::string& pc_copy) {
  const std::filesystem::path copy(pc_copy);
  return copy.parent_path() == PcKeptFolder(journal.file()) &&
         IsProgramTempPath("\\" + copy.filename().string());
}

class Recovery {
 public:
  // checking: nothing is done on the unit or the journal; the moves and
  // deletions are played on a view of the unit's files instead, so that a
  // journal that does not match anywhere changes nothing anywhere
  Recovery(zelCFWRAPI& rapi, UnitJournal& journal, bool checking)
      : rapi_(rapi), api_(rapi.Api()), journal_(journal), checking_(checking) {}

  RecoveryResult Run() {
    // copies: every step clears its own entry from the journal
    const JournalEntries entries = journal_.entries();
    // every run leaves its handler copy for the next one to delete; anything
    // more is what a run cut short left
    const bool interrupted = entries.nand || !entries.transactions.empty() ||
                             !entries.asides.empty() || !entries.pc_kept.empty() ||
                             std::any_of(entries.temps.begin(), entries.temps.end(),
                                         [](const UnitTempEntry& t) { return t.kind != UnitTempKind::Handler; });
    if (interrupted && !checking_)
      LogLiteral("The journal %ls lists changes of an interrupted update; putting them right.",
                 journal_.file().string());
    // the NAND step checks its backup and the unit's geometry before it
    // writes; a NAND entry kept stops the rest as well
    // (so the handler copy a kept NAND entry needs stays for the next attempt)
    if (!checking_ && entries.nand && !Nand(*entries.nand)) return result_;
    for (const PcKeptEntry& k : entries.pc_kept) PcKept(k);
    for (const TransactionEntry& t : entries.transactions) Transaction(t);
    for (const AsideEntry& a : entries.asides) Aside(a);
    for (const UnitTempEntry& t : entries.temps) Temp(t);
    if (checking_) return result_;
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
    if (checking_) {
      auto seen = view_.find(path);
      if (seen != view_.end()) return seen->second;
      return view_[path] = ProbeSize(path);
    }
    return ProbeSize(path);
  }

  std::optional<uint64_t> ProbeSize(const std::string& path) {
    uint64_t size = 0;
    if (ProbeUnitFile(api_, path, &size)) return size;
    uint32_t error = api_.GetLastError();
    if (IsMissingFileError(error)) return std::nullopt;
    throw Error(FormatText("Couldn't read %ls on the unit (%u)", path, error), FailureKind::kUnitWrite);
  }

  bool Kept(const std::string& why) {
    LogLiteral("Journal entry kept, it no longer matches the unit: %ls", why);
    if (result_.mismatch.empty()) result_.mismatch = why;
    ++result_.kept;
    return false;
  }

  void Delete(const std::string& path) {
    if (checking_) {
      view_[path] = std::nullopt;
      return;
    }
    DeleteUnitFile(rapi_, path);
    LogLiteral("Deleted %ls.", path);
  }

  void MoveBack(const std::string& aside, const std::string& target) {
    if (checking_) {
      view_[target] = SizeOnUnit(aside);
      view_[aside] = std::nullopt;
      return;
    }
    if (api_.MoveFileW(aside, target) != 1)
      throw Error(FormatText("Couldn't move %ls back to %ls (%u)", aside, target, api_.GetLastError()), FailureKind::kUnitWrite);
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
      result_.nand_backup_mismatch = true;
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

  // A target written in place goes back to its old version from the PC copy,
  // whatever the write got as far as doing; a target larger than either
  // version was changed since.
  void PcKept(const PcKeptEntry& k) {
    std::error_code ec;
    const uintmax_t copy_size = std::filesystem::file_size(k.pc_copy, ec);
    if (ec || copy_size != k.old_size) {
      Kept(FormatText("the PC copy %ls of %ls is gone or changed", k.pc_copy, k.target));
      return;
    }
    const std::optional<uint64_t> target = SizeOnUnit(k.target);
    if (target && *target > std::max(k.old_size, k.new_size)) {
      Kept(FormatText("%ls was changed", k.target));
      return;
    }
    if (checking_) {
      view_[k.target] = k.old_size;
      return;
    }
    CopyFileToUnit(rapi_, k.pc_copy, k.target);
    LogText(text_id::kOldRestoredFromPc, k.target, k.pc_copy);
    journal_.ClearPcKept(k.target);
    std::filesystem::remove(k.pc_copy, ec);
    ++result_.resolved;
  }

  void DeleteNewTemp(const TransactionFile& f) {
    if (!f.new_temp.empty() && SizeOnUnit(f.new_temp)) Delete(f.new_temp);
  }

  void Transaction(const TransactionEntry& t) {
    const bool committed = t.phase == TransactionPhase::Cleaning;
    bool all = true;
    if (committed) {
      for (const TransactionFile& f : t.files) all = CleanFile(f) && all;
    } else {
      // the last move first: a target two children changed goes back through
      // the later one's old version to the earlier one's, the original
      for (auto f = t.files.rbegin(); f != t.files.rend(); ++f) all = RollBackFile(*f) && all;
    }
    if (!all || checking_) return;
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
      if (!checking_) LogLiteral("%ls is already gone.", a.aside);
    }
    if (checking_) return;
    journal_.ClearAside(a.aside);
    ++result_.resolved;
  }

  void Temp(const UnitTempEntry& t) {
    if (checking_) {
      Delete(t.path);
      return;
    }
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
  const bool checking_;
  // checking: each file's size as the steps so far would leave it
  std::map<std::string, std::optional<uint64_t>> view_;
  RecoveryResult result_;
};

}  // namespace

RecoveryResult RecoverUnit(zelCFWRAPI& rapi, UnitJournal& journal) {
  std::string damage = journal.damage().value_or("");
  if (damage.empty()) {
    std::string foreign = ForeignName(journal.entries());
    for (const PcKeptEntry& k : journal.entries().pc_kept)
      if (foreign.empty() && !IsOwnPcCopy(journal, k.pc_copy)) foreign = k.pc_copy;
    if (!foreign.empty()) damage = FormatText("it names %ls, which this program did not make", foreign);
  }
  if (!damage.empty()) {
    LogLiteral("The journal %ls is damaged (%ls); it is kept and the unit left as it is.",
               journal.file().string(), damage);
    RecoveryResult damaged;
    damaged.kept = 1;
    damaged.damage = damage;
    return damaged;
  }
  if (journal.entries().empty()) return {};
  // every entry is checked against the unit before the first change
  RecoveryResult check = Recovery(rapi, journal, true).Run();
  if (!check.clean()) {
    LogLiteral("Recovery incomplete: %u journal entries kept; nothing on the unit was changed.",
               check.kept);
    return check;
  }
  return Recovery(rapi, journal, false).Run();
}

}  // namespace zelfw
