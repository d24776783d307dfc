#include "platform/base/failure_kind.h"

namespace zelfw {

std::string_view FailureKindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::kUntold: return "";
    case FailureKind::kSignatureBad: return "signature-bad";
    case FailureKind::kSignerUntrusted: return "signer-untrusted";
    case FailureKind::kPackageFileChanged: return "package-file-changed";
    case FailureKind::kPackageFileMissing: return "package-file-missing";
    case FailureKind::kPackageFileUnlisted: return "package-file-unlisted";
    case FailureKind::kUnsignedRefused: return "unsigned-refused";
    case FailureKind::kPackageXml: return "package-xml";
    case FailureKind::kPackageDamaged: return "package-refused";
    case FailureKind::kPackageItemRefused: return "package-item-refused";
    case FailureKind::kModelMismatch: return "model-mismatch";
    case FailureKind::kUnitLocked: return "unit-locked";
    case FailureKind::kUnitSerialUnusable: return "unit-serial-unusable";
    case FailureKind::kUnitMarkedElsewhere: return "unit-marked-elsewhere";
    case FailureKind::kNoRoom: return "no-room";
    case FailureKind::kNoLink: return "no-link";
    case FailureKind::kShellBusy: return "shell-busy";
    case FailureKind::kUnitWrite: return "unit-write";
    case FailureKind::kNand: return "nand";
    case FailureKind::kPayloadChanged: return "payload-changed";
    case FailureKind::kPcFile: return "pc-file";
    case FailureKind::kPcFileRefused: return "pc-file-refused";
    case FailureKind::kPcNoRoom: return "pc-no-room";
    case FailureKind::kOutOfMemory: return "out-of-memory";
    case FailureKind::kJournalDamaged: return "journal-damaged";
    case FailureKind::kJournalMismatch: return "journal-mismatch";
    case FailureKind::kNandBackupMismatch: return "nand-backup-mismatch";
    case FailureKind::kStoppedByUser: return "stopped-by-user";
  }
  return "";
}

}  // namespace zelfw
