#pragma once
// What kind of failure ended a run, told where the failure is raised, so
// that the plain reason a front end shows never depends on recognising the
// failure's English text afterwards. A failure whose kind is not told
// (kUntold) is recognised by its text: that is left for texts that come
// from outside, such as a unit's own error code.
#include <string_view>

namespace zelfw {

enum class FailureKind {
  kUntold,
  // the package, refused before the unit is touched
  kSignatureBad,
  kSignerUntrusted,
  kPackageFileChanged,
  kPackageFileMissing,
  kPackageFileUnlisted,
  kUnsignedRefused,
  kPackageXml,
  kPackageDamaged,
  // an item the package asks for that cannot be carried out as written,
  // found while the package runs (items before it may have been applied)
  kPackageItemRefused,
  kModelMismatch,
  // the unit
  kUnitLocked,
  kUnitSerialUnusable,
  kUnitMarkedElsewhere,
  kNoRoom,
  kNoLink,
  kShellBusy,
  kUnitWrite,
  kNand,
  kPayloadChanged,
  // this PC
  kPcFile,
  kPcFileRefused,
  kPcNoRoom,
  kOutOfMemory,
  kJournalDamaged,
  kJournalMismatch,
  kNandBackupMismatch,
  // the user
  kStoppedByUser,
};
// The last kind: what walks every kind goes up to it (a new kind goes before it).
constexpr FailureKind kLastFailureKind = FailureKind::kStoppedByUser;

// The stable name scripts see as "reason_kind" ("signature-bad"); empty for
// kUntold.
std::string_view FailureKindName(FailureKind kind);

}  // namespace zelfw
