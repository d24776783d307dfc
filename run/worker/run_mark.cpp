#include "run/worker/run_mark.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "device/fw_rapi.h"
#include "platform/base/pc_identity.h"
#include "platform/output/output.h"
#include "run/recovery/recover_unit.h"
#include "run/unit_lock.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

std::string Absolute(const fs::path& path) { return fs::absolute(path).lexically_normal().string(); }

std::string Crc64Text(uint64_t crc) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(crc));
  return text;
}

// A folder of the user's own that nobody else may write to, looked at
// without making it.
bool OwnFolderHere(const fs::path& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool SettledForMark(const JournalEntries& entries) {
  return !entries.nand && entries.transactions.empty() && entries.asides.empty() &&
         entries.pc_kept.empty();
}

std::string MarkedElsewhereText(const UnitMark& mark, const std::string& serial) {
  std::string text = FormatText(LoadLanguageString(text_id::kUnitMarkedElsewhere), serial, mark.host,
                                mark.user, mark.since, mark.journal);
  if (mark.nand != MarkNand::kNone && mark.backup_check)
    text += " " + FormatText(LoadLanguageString(text_id::kUnitMarkBackupThere), mark.backup,
                             mark.backup_check->size, Crc64Text(mark.backup_check->crc64));
  if (mark.nand == MarkNand::kRewriting) text += " " + LoadLanguageString(text_id::kUnitMarkNandRewriting);
  return text;
}

RunMark::RunMark(zelCFWRAPI& rapi, UnitJournal& journal, std::string serial)
    : rapi_(rapi), journal_(journal), serial_(std::move(serial)) {
  journal_.SetChangeHook([this](bool before, bool nand_changed) { OnJournalChange(before, nand_changed); });
}

RunMark::~RunMark() { journal_.SetChangeHook(nullptr); }

bool RunMark::Ours(const UnitMark& mark) const {
  return mark.host == PcHostName() && mark.journal == Absolute(journal_.file());
}

void RunMark::Settle() {
  const FoundMark found = ReadUnitMark(rapi_);
  if (found.unreadable)
    throw UnitMarkRefusal(FormatText(LoadLanguageString(text_id::kUnitMarkUnreadable), serial_, *found.unreadable));
  if (!found.mark) return;
  const UnitMark& mark = *found.mark;
  present_ = true;
  if (Ours(mark)) {
    // the journal answers for the unit: its recovery writes a NAND back that
    // it records (one it no longer records was written back and mounted
    // before the mark could say so), and a damaged one is refused there
    if (journal_.damage() || !journal_.entries().empty()) {
      written_ = !journal_.damage();
      return;
    }
    // the journal that answered for a NAND being rewritten is gone: only
    // its backup can put the NAND right, and reading the NAND now would
    // take its erased blocks for the unit's contents
    if (mark.nand == MarkNand::kRewriting)
      throw UnitMarkRefusal(FormatText(LoadLanguageString(text_id::kUnitMarkJournalGone), serial_, mark.since,
                                       mark.journal, mark.backup));
    // the mark goes only before the journal's last change at stake is
    // written: a mark of this journal with the journal gone means that it
    // was set aside or deleted, and what it answered for cannot be put right
    throw UnitMarkRefusal(FormatText(LoadLanguageString(text_id::kUnitMarkJournalGoneFiles), serial_, mark.since,
                                     mark.journal));
  }
  // the same user's journal in another state folder of this PC
  if (mark.host == PcHostName()) {
    const fs::path other(mark.journal);
    std::string text;
    std::optional<std::string> damage;
    if (other.is_absolute() && other.filename() == serial_ + ".journal" &&
        OwnFolderHere(other.parent_path()) && ReadJournalFile(other, text, damage)) {
      RecoverFromJournalHere(mark.journal);
      return;
    }
  }
  throw UnitMarkRefusal(MarkedElsewhereText(mark, serial_));
}

void RunMark::RecoverFromJournalHere(const std::string& path) {
  const fs::path file(path);
  // the lock of that journal's folder: its own run may still be going
  UnitLock lock;
  if (std::optional<std::string> refused = lock.TakeAt(fs::path(file).replace_extension(".lock"), serial_))
    throw UnitMarkRefusal(*refused, lock.busy());
  UnitJournal other(file);
  LogText(text_id::kRecoveringFromOtherJournal, path);
  // what that journal puts right is not this run's to mirror on the unit
  following_ = false;
  const RecoveryResult recovery = RecoverUnit(rapi_, other);
  following_ = true;
  if (!recovery.damage.empty())
    throw Error(FormatText(LoadLanguageString(text_id::kJournalDamaged), path, recovery.damage),
                FailureKind::kJournalDamaged);
  if (!recovery.clean())
    throw Error(FormatText(LoadLanguageString(text_id::kJournalMismatch),
                           recovery.mismatch.empty() ? std::string("?") : recovery.mismatch, path),
                FailureKind::kJournalMismatch);
}

void RunMark::AfterRecovery() {
  if (!present_ || !SettledForMark(journal_.entries())) return;
  ClearUnitMark(rapi_);
  present_ = false;
  written_ = false;
}

// The mark is on the unit exactly while the journal holds something at
// stake, and it moves before the journal does: it is written before the
// record that puts something at stake (a run always journals its handler
// copy first, so the journal it names is there), and cleared before the
// record that leaves nothing at stake (that change was made on the unit
// already). A mark that cannot be written stops the record, and so the
// change on the unit; a mark of this PC's journal with the journal gone
// means a journal set aside or deleted.
void RunMark::OnJournalChange(bool before, bool nand_changed) {
  if (!following_ || !before) return;
  if (SettledForMark(journal_.entries())) {
    if (!present_ || !written_) return;
    // a mark that stays for now is cleared at the run's end, or by the next
    // run beside this journal
    try {
      ClearUnitMark(rapi_);
      present_ = written_ = false;
    } catch (const std::exception&) {
    }
    return;
  }
  if (!written_ || nand_changed) Write();
}

void RunMark::Write() {
  if (since_.empty()) since_ = UtcTimestamp();
  UnitMark mark;
  mark.host = PcHostName();
  mark.user = PcUserName();
  mark.since = since_;
  mark.journal = Absolute(journal_.file());
  MirrorNandEntry(journal_.entries().nand, mark);
  WriteUnitMark(rapi_, mark);
  present_ = true;
  written_ = true;
}

void RunMark::Finish() noexcept {
  following_ = false;
  journal_.SetChangeHook(nullptr);
  // a mark this run did not write (another computer's, refused) stays as it was
  if (!written_ || !SettledForMark(journal_.entries())) return;
  try {
    ClearUnitMark(rapi_);
    present_ = false;
    written_ = false;
  } catch (...) {
    // the link went: the next run finds the mark beside its journal
  }
}

}  // namespace zelfw
