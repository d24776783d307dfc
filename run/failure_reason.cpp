#include "run/failure_reason.h"

#include <cctype>
#include <regex>
#include <string_view>

#include "platform/lang/language.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

// Win32 error codes the engine's texts carry.
constexpr uint32_t kErrorDiskFull = 0x70;         // 112
constexpr uint32_t kErrorCrc = 0x17;              // 23: the image arrived damaged
constexpr uint32_t kErrorModNotFound = 0x7e;      // 126: no handler library on the unit
constexpr uint32_t kErrorProcNotFound = 0x7f;     // 127: the handler lacks the function

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// "Fail call remote function NAME Error=HEX": the function and its code.
struct RemoteCallFailure {
  std::string function;
  uint32_t code = 0;
};
std::optional<RemoteCallFailure> RemoteCall(const std::string& text) {
  static const std::regex kForm(R"(Fail call remote function (\S+) Error=([0-9a-fA-F]{1,8}))");
  std::smatch m;
  if (!std::regex_search(text, m, kForm)) return std::nullopt;
  return RemoteCallFailure{m[1].str(), static_cast<uint32_t>(std::stoul(m[2].str(), nullptr, 16))};
}

// "Fail when write to file: 0xHEX" and the copies that pass on a write's
// code ("Couldn't copy file to unit (HEX)").
std::optional<uint32_t> WriteErrorCode(const std::string& text) {
  static const std::regex kForm(
      R"((?:Fail when write to file: 0x|Couldn't copy file to unit \()([0-9a-fA-F]{1,8}))");
  std::smatch m;
  if (!std::regex_search(text, m, kForm)) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
}

// A line of the text starts like the text `id` up to its first argument
// (an engine text can carry a second line that names a PC file).
bool StartsWithText(std::string_view text, uint32_t id) {
  const std::string full = LoadLanguageString(id);
  const std::string start = full.substr(0, full.find('%'));
  return !start.empty() && (StartsWith(text, start) || Contains(text, "\n" + start));
}

// The text holds what text `id` says around its arguments, in order,
// whatever they are and wherever the language puts them.
bool HoldsText(std::string_view text, uint32_t id) {
  static const std::regex kConversion(R"(%[-+ #0-9.]*(?:hh|h|ll|l|L|q|j|z|t)?[a-zA-Z])");
  const std::string full = LoadLanguageString(id);
  size_t at = 0;
  bool any = false;
  for (std::sregex_token_iterator piece(full.begin(), full.end(), kConversion, -1), end; piece != end; ++piece) {
    const std::string literal = *piece;
    if (literal.empty()) continue;
    at = text.find(literal, at);
    if (at == std::string_view::npos) return false;
    at += literal.size();
    any = true;
  }
  return any;
}

bool IsRemoteCall(const UpdateOutcome& o, uint32_t code, std::string_view function = {}) {
  const auto call = RemoteCall(o.failure_text);
  return call && call->code == code && (function.empty() || call->function == function);
}

// ---- the table --------------------------------------------------------------
//
// One row per kind of failure, tried in order; the first that matches
// gives the reason. A new kind is one row: its name, when it matches, and
// its text id (ids 10700-10799, in every lang/*.rc); a text that takes
// arguments gets a format function as well.

struct ReasonRow {
  const char* kind;
  bool (*matches)(const UpdateOutcome&);
  uint32_t text_id;
  // Formats the looked-up text with the outcome's own facts; none when the
  // text takes no arguments.
  std::string (*format)(const std::string& text, const UpdateOutcome&) = nullptr;
};

std::string NoRoomText(const std::string& text, const UpdateOutcome& o) {
  return FormatText(text, o.no_room->file, o.no_room->missing, o.no_room->volume);
}

std::string RefusedStepText(const std::string& text, const UpdateOutcome& o) {
  const auto call = RemoteCall(o.failure_text);
  return FormatText(text, call ? call->function + ", " + FormatText("0x%x", call->code)
                               : o.failure_text);
}

const ReasonRow kReasonTable[] = {
    // the link went first: whatever the last call said, the cable is the cause
    {"disconnected", [](const UpdateOutcome& o) { return o.disconnected; },
     text_id::kReasonDisconnected},
    {"undone", [](const UpdateOutcome& o) { return o.finished && !o.undone.empty(); },
     text_id::kReasonUndone},
    // the refusal itself says where the cut update is and what to do
    {"unit-marked-elsewhere", [](const UpdateOutcome& o) { return o.marked_elsewhere; },
     text_id::kUnitMarkedElsewhere, [](const std::string&, const UpdateOutcome& o) { return o.failure_text; }},
    {"no-room", [](const UpdateOutcome& o) { return o.no_room.has_value(); },
     text_id::kReasonNoRoom, NoRoomText},
    {"no-room",
     [](const UpdateOutcome& o) {
       return StartsWith(o.failure_text, "There are no space required for this file.");
     },
     text_id::kReasonNoRoomUnnamed},
    {"image-damaged", [](const UpdateOutcome& o) { return IsRemoteCall(o, kErrorCrc, "zelFWSysUpdate"); },
     text_id::kReasonImageDamaged},
    {"handler-missing",
     [](const UpdateOutcome& o) {
       return IsRemoteCall(o, kErrorModNotFound) || IsRemoteCall(o, kErrorProcNotFound);
     },
     text_id::kReasonHandlerMissing},
    {"unit-refused", [](const UpdateOutcome& o) { return RemoteCall(o.failure_text).has_value(); },
     text_id::kReasonUnitRefused, RefusedStepText},
    {"model-mismatch",
     [](const UpdateOutcome& o) {
       return StartsWith(o.failure_text, "This package is not specified for connected device") ||
              StartsWith(o.failure_text, "Package for unknown model") ||
              StartsWith(o.failure_text, "Couldn't check model");
     },
     text_id::kReasonModelMismatch},
    // the PC's disk, named with its folder and the bytes missing, is not the unit's
    {"pc-no-room", [](const UpdateOutcome& o) { return StartsWithText(o.failure_text, text_id::kPcNoRoom); },
     text_id::kPcNoRoom, [](const std::string&, const UpdateOutcome& o) { return o.failure_text; }},
    // a file or folder on the PC the program will not write: the refusal
    // says which and what to do
    {"pc-file-refused",
     [](const UpdateOutcome& o) {
       return HoldsText(o.failure_text, text_id::kOwnFileRefused) ||
              HoldsText(o.failure_text, text_id::kOwnFileOpenToOthers) ||
              HoldsText(o.failure_text, text_id::kNandBackupNotOurs);
     },
     text_id::kOwnFileRefused, [](const std::string&, const UpdateOutcome& o) { return o.failure_text; }},
    {"pc-file",
     [](const UpdateOutcome& o) { return StartsWithText(o.failure_text, text_id::kPcFileNotWritten); },
     text_id::kReasonPcFile},
    {"unit-full", [](const UpdateOutcome& o) { return WriteErrorCode(o.failure_text) == kErrorDiskFull; },
     text_id::kReasonUnitFull},
    {"package-refused",
     [](const UpdateOutcome& o) {
       const std::string& t = o.failure_text;
       const std::string not_loaded = LoadLanguageString(text_id::kPackageNotLoaded);
       const std::string not_loaded_start = not_loaded.substr(0, not_loaded.find('%'));
       return (!not_loaded_start.empty() && StartsWith(t, not_loaded_start)) ||
              Contains(t, " attribute not specified.") ||
              StartsWith(t, "Unknown firmware image kind") || StartsWith(t, "file doesn't exist.") ||
              StartsWith(t, "INI edit without an INI file") ||
              StartsWith(t, "Image path too long") || StartsWith(t, "Unit path too long");
     },
     text_id::kReasonPackageDamaged},
    {"no-link",
     [](const UpdateOutcome& o) {
       return StartsWith(o.failure_text, "Unit not connected") ||
              StartsWith(o.failure_text, "No unit link configured") ||
              o.failure_text == LoadLanguageString(text_id::kConnectUnexpectedError);
     },
     text_id::kReasonNoLink},
    {"shell-busy", [](const UpdateOutcome& o) { return StartsWith(o.failure_text, "Failed to unload shell"); },
     text_id::kReasonShellBusy},
    {"nand",
     [](const UpdateOutcome& o) {
       const std::string& t = o.failure_text;
       return Contains(t, "NAND") || StartsWith(t, "Couldn't create backup file");
     },
     text_id::kReasonNand},
    {"journal-mismatch",
     [](const UpdateOutcome& o) {
       return StartsWith(o.failure_text, "Leftovers of an earlier update") ||
              Contains(o.failure_text, "journal");
     },
     text_id::kReasonJournalMismatch},
    {"unit-write",
     [](const UpdateOutcome& o) {
       const std::string& t = o.failure_text;
       return WriteErrorCode(t).has_value() || StartsWith(t, "File not copied") ||
              StartsWith(t, "Coundn't copy main module") || StartsWith(t, "Couldn't move file") ||
              StartsWith(t, "Couldn't delete file") || StartsWith(t, "Couldn't create directory") ||
              StartsWith(t, "Couldn't clear ReadOnly attribute");
     },
     text_id::kReasonUnitWriteFailed},
    {"pc-file",
     [](const UpdateOutcome& o) {
       const std::string& t = o.failure_text;
       return StartsWith(t, "Couldn't copy file to PC") || StartsWith(t, "Couldn't copy file from PC") ||
              StartsWith(t, "GetTempFileName failed") ||
              StartsWith(t, "GetTempName failed") || Contains(t, "calculate CRC");
     },
     text_id::kReasonPcFile},
    // last: every failure gets a reason
    {"unknown", [](const UpdateOutcome& o) { return !o.finished; }, text_id::kReasonUnknown},
};

}  // namespace

std::string WithHexPrefixes(const std::string& engine_text) {
  // the engine's texts that print a code with "%x" and no prefix
  static const std::regex kHexCodes[] = {
      std::regex(R"((Error=)([0-9a-fA-F]+))"),
      std::regex(R"((Couldn't copy file (?:to unit|from PC) \()([0-9a-fA-F]+\)))"),
      std::regex(R"((GetTempFileName failed )([0-9a-fA-F]+))"),
      std::regex(R"((Couldn't create directory .* \()([0-9a-fA-F]+\))$)"),
  };
  std::string text = engine_text;
  for (const std::regex& form : kHexCodes) text = std::regex_replace(text, form, "$010x$2");
  return text;
}

std::optional<FailureReason> ExplainOutcome(const UpdateOutcome& outcome) {
  if (outcome.complete()) return std::nullopt;
  for (const ReasonRow& row : kReasonTable) {
    if (!row.matches(outcome)) continue;
    const std::string text = LoadLanguageString(row.text_id);
    FailureReason reason;
    reason.kind = row.kind;
    reason.text = row.format ? row.format(text, outcome) : text;
    reason.detail = WithHexPrefixes(outcome.failure_text);
    return reason;
  }
  return std::nullopt;
}

}  // namespace zelfw
