#include "run/failure_reason.h"

#include <cctype>
#include <string_view>

#include "platform/lang/language.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

// Win32 error codes the unit answers with.
constexpr uint32_t kErrorDiskFull = 0x70;         // 112
constexpr uint32_t kErrorCrc = 0x17;              // 23: the image arrived damaged
constexpr uint32_t kErrorModNotFound = 0x7e;      // 126: no handler library on the unit
constexpr uint32_t kErrorProcNotFound = 0x7f;     // 127: the handler lacks the function

size_t HexDigitsAt(std::string_view text, size_t at, size_t most = std::string_view::npos) {
  size_t n = 0;
  while (at + n < text.size() && n < most && std::isxdigit(static_cast<unsigned char>(text[at + n]))) ++n;
  return n;
}

uint32_t HexValue(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
  return value;
}

// "Fail call remote function NAME Error=HEX": the function and the unit's code.
struct RemoteCallFailure {
  std::string function;
  uint32_t code = 0;
};
std::optional<RemoteCallFailure> RemoteCall(const std::string& text) {
  constexpr std::string_view kStart = "Fail call remote function ";
  constexpr std::string_view kError = " Error=";
  for (size_t at = text.find(kStart); at != std::string::npos; at = text.find(kStart, at + 1)) {
    const size_t name = at + kStart.size();
    size_t end = name;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end == name || text.compare(end, kError.size(), kError) != 0) continue;
    const size_t digits = HexDigitsAt(text, end + kError.size(), 8);
    if (digits == 0) continue;
    return RemoteCallFailure{text.substr(name, end - name),
                             HexValue(std::string_view(text).substr(end + kError.size(), digits))};
  }
  return std::nullopt;
}

// The unit's code for a write it refused: "Fail when write to file: 0xHEX"
// and the copies that pass it on ("Couldn't copy file to unit (HEX)").
std::optional<uint32_t> WriteErrorCode(const std::string& text) {
  std::optional<std::pair<size_t, uint32_t>> first;
  for (std::string_view start : {std::string_view("Fail when write to file: 0x"),
                                 std::string_view("Couldn't copy file to unit (")}) {
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
      const size_t digits = HexDigitsAt(text, at + start.size(), 8);
      if (digits == 0) continue;
      if (!first || at < first->first)
        first = {at, HexValue(std::string_view(text).substr(at + start.size(), digits))};
      break;
    }
  }
  if (!first) return std::nullopt;
  return first->second;
}

bool IsRemoteCall(const UpdateOutcome& o, uint32_t code, std::string_view function = {}) {
  const auto call = RemoteCall(o.failure_text);
  return call && call->code == code && (function.empty() || call->function == function);
}

using FormatFn = std::string (*)(const std::string& text, const UpdateOutcome&);

std::string NoRoomText(const std::string& text, const UpdateOutcome& o) {
  if (o.no_room->missing == 1)
    return FormatText(LoadLanguageString(text_id::kReasonNoRoomOneByte), o.no_room->file,
                      o.no_room->volume);
  return FormatText(text, o.no_room->file, o.no_room->missing, o.no_room->volume);
}

std::string RefusedStepText(const std::string& text, const UpdateOutcome& o) {
  const auto call = RemoteCall(o.failure_text);
  return FormatText(text, call ? call->function + ", " + FormatText("0x%x", call->code)
                               : o.failure_text);
}

// The failure's own text already says plainly what happened and what to do.
std::string TheFailureItself(const std::string&, const UpdateOutcome& o) { return o.failure_text; }

// ---- failures the program tells the kind of --------------------------------
//
// One row per kind: its text id (ids 10700-10899, in every lang/*.rc) and,
// for a text that takes arguments, a format function.

struct KindRow {
  FailureKind kind;
  uint32_t text_id;
  FormatFn format = nullptr;
};

const KindRow kKindRows[] = {
    {FailureKind::kSignatureBad, text_id::kReasonSignatureBad},
    {FailureKind::kSignerUntrusted, text_id::kReasonSignerUntrusted},
    {FailureKind::kPackageFileChanged, text_id::kReasonPackageFileChanged},
    {FailureKind::kPackageFileMissing, text_id::kReasonPackageFileMissing},
    {FailureKind::kPackageFileUnlisted, text_id::kReasonPackageFileUnlisted},
    {FailureKind::kUnsignedRefused, text_id::kReasonUnsignedRefused},
    {FailureKind::kPackageXml, text_id::kReasonPackageXml},
    {FailureKind::kPackageDamaged, text_id::kReasonPackageDamaged},
    {FailureKind::kPackageItemRefused, text_id::kReasonPackageItemRefused},
    {FailureKind::kModelMismatch, text_id::kReasonModelMismatch},
    {FailureKind::kUnitLocked, text_id::kReasonUnitLocked},
    {FailureKind::kUnitSerialUnusable, text_id::kReasonUnitSerialUnusable},
    {FailureKind::kUnitMarkedElsewhere, text_id::kReasonUnitMarkedElsewhere},
    {FailureKind::kNoRoom, text_id::kReasonNoRoomUnnamed},
    {FailureKind::kNoLink, text_id::kReasonNoLink},
    {FailureKind::kShellBusy, text_id::kReasonShellBusy},
    {FailureKind::kUnitWrite, text_id::kReasonUnitWriteFailed},
    {FailureKind::kNand, text_id::kReasonNand},
    {FailureKind::kPayloadChanged, text_id::kReasonPayloadChanged},
    {FailureKind::kPcFile, text_id::kReasonPcFile},
    // the refusal names the file or folder and what to do
    {FailureKind::kPcFileRefused, text_id::kOwnFileRefused, TheFailureItself},
    // named with the folder and the bytes missing
    {FailureKind::kPcNoRoom, text_id::kPcNoRoom, TheFailureItself},
    {FailureKind::kOutOfMemory, text_id::kReasonOutOfMemory},
    {FailureKind::kJournalDamaged, text_id::kReasonJournalDamaged},
    {FailureKind::kJournalMismatch, text_id::kReasonJournalMismatch},
    {FailureKind::kNandBackupMismatch, text_id::kReasonNandBackupMismatch},
    {FailureKind::kStoppedByUser, text_id::kStoppedOnRequest},
};

// ---- failures known by the unit's own answer -------------------------------
//
// What the unit answered (its error code for a call or a write) decides;
// tried in order, the first that matches gives the reason.

struct UnitAnswerRow {
  const char* kind;
  bool (*matches)(const UpdateOutcome&);
  uint32_t text_id;
  FormatFn format = nullptr;
};

const UnitAnswerRow kUnitAnswerRows[] = {
    {"image-damaged", [](const UpdateOutcome& o) { return IsRemoteCall(o, kErrorCrc, "zelFWSysUpdate"); },
     text_id::kReasonImageDamaged},
    {"handler-missing",
     [](const UpdateOutcome& o) {
       return IsRemoteCall(o, kErrorModNotFound) || IsRemoteCall(o, kErrorProcNotFound);
     },
     text_id::kReasonHandlerMissing},
    {"unit-refused", [](const UpdateOutcome& o) { return RemoteCall(o.failure_text).has_value(); },
     text_id::kReasonUnitRefused, RefusedStepText},
    {"unit-full", [](const UpdateOutcome& o) { return WriteErrorCode(o.failure_text) == kErrorDiskFull; },
     text_id::kReasonUnitFull},
    {"unit-write", [](const UpdateOutcome& o) { return WriteErrorCode(o.failure_text).has_value(); },
     text_id::kReasonUnitWriteFailed},
};

FailureReason Reason(std::string_view kind, uint32_t text_id, FormatFn format,
                     const UpdateOutcome& outcome) {
  const std::string text = LoadLanguageString(text_id);
  FailureReason reason;
  reason.kind = std::string(kind);
  reason.text = format ? format(text, outcome) : text;
  reason.detail = WithHexPrefixes(outcome.failure_text);
  return reason;
}

}  // namespace

namespace {

// Puts "0x" before the digits that follow every `start` in text, where at
// least one hexadecimal digit follows (and, with closing, a ')' after them).
void PrefixCodesAfter(std::string& text, std::string_view start, bool closing) {
  for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
    const size_t digits_at = at + start.size();
    const size_t digits = HexDigitsAt(text, digits_at);
    if (digits == 0 || (closing && text.compare(digits_at + digits, 1, ")") != 0)) continue;
    text.insert(digits_at, "0x");
  }
}

}  // namespace

std::string WithHexPrefixes(const std::string& engine_text) {
  // the engine's texts that print a code with "%x" and no prefix
  std::string text = engine_text;
  PrefixCodesAfter(text, "Error=", false);
  PrefixCodesAfter(text, "Couldn't copy file to unit (", true);
  PrefixCodesAfter(text, "Couldn't copy file from PC (", true);
  PrefixCodesAfter(text, "GetTempFileName failed ", false);
  // "Couldn't create directory PATH (HEX)" as the text's last line: the last
  // parenthesis of that line holds the code
  constexpr std::string_view kDirectory = "Couldn't create directory ";
  const size_t line = text.rfind(kDirectory);
  const size_t open = text.rfind(" (");
  if (line != std::string::npos && text.find('\n', line) == std::string::npos && open != std::string::npos &&
      open >= line + kDirectory.size() && text.back() == ')') {
    const size_t digits = HexDigitsAt(text, open + 2);
    if (digits > 0 && open + 2 + digits == text.size() - 1) text.insert(open + 2, "0x");
  }
  return text;
}

std::optional<FailureReason> ExplainOutcome(const UpdateOutcome& outcome) {
  if (outcome.complete()) return std::nullopt;
  // the link went first: whatever the last call said, the cable is the cause
  if (outcome.disconnected)
    return Reason("disconnected", text_id::kReasonDisconnected, nullptr, outcome);
  if (outcome.finished) return Reason("undone", text_id::kReasonUndone, nullptr, outcome);
  if (outcome.no_room) return Reason("no-room", text_id::kReasonNoRoom, NoRoomText, outcome);
  for (const KindRow& row : kKindRows)
    if (row.kind == outcome.failure_kind)
      return Reason(FailureKindName(row.kind), row.text_id, row.format, outcome);
  for (const UnitAnswerRow& row : kUnitAnswerRows)
    if (row.matches(outcome)) return Reason(row.kind, row.text_id, row.format, outcome);
  // last: every failure gets a reason
  return Reason("unknown", text_id::kReasonUnknown, nullptr, outcome);
}

}  // namespace zelfw
