// zelfwupd-cli package check: the package beside the program (or in
// --package-dir) checked without a unit, and its plan; the plan printer is
// shared with update --dry-run.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/cli/commands.h"
#include "app/cli/json_sink.h"
#include "app/cli/package_argument.h"
#include "device/fw_rapi.h"
#include "device/unit_copy_check.h"
#include "package/plan/absent_unit.h"
#include "package/plan/package_check.h"
#include "package/plan/plan_work.h"
#include "platform/base/link_presets.h"
#include "package/signing/package_signature.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"

namespace zelfw::cli {
namespace {

// The package has errors: the update would refuse it or leave part of it out.
constexpr int kExitCheckErrors = 1;

// CLI11 writes the command line into these fields while it parses, and RunPackageCheck reads them
// afterwards. At most one of package and package_dir is filled, since the two options exclude each
// other.
struct CheckOptions {
  std::string package;  // the package's folder or its zelFWUpd.xml
  std::string package_dir;
  bool json = false;
  // Has to be a name that LinkPresetFigures knows: the option's validator sees only a value given
  // by the user, and for an unknown name PrintPlan leaves out the estimate.
  std::string link = "usb2-storage";
};

// Sixteen hex digits with leading zeros, so 255 becomes 00000000000000ff. The JSON output carries
// it as a string, because readers that keep numbers as doubles lose bits above 2^53.
std::string Crc(uint64_t crc) { return fmt::format("{:016x}", crc); }

// One translated line for a step, without its number, its nested steps or its complaint, which
// PrintSteps adds. The switch has no default label, so a compiler can warn when a new PlanAction
// is not handled here.
std::string StepText(const PlanStep& step) {
  switch (step.action) {
    case PlanAction::Remove:
      return FormatText(LoadLanguageString(text_id::kPlanRemove), step.unit_path);
    case PlanAction::SetAside:
      return FormatText(LoadLanguageString(text_id::kPlanSetAside), step.unit_path);
    case PlanAction::Copy:
      return FormatText(LoadLanguageString(text_id::kPlanCopy), step.pc_path, step.unit_path,
                        step.bytes);
    case PlanAction::Upload:
      return FormatText(LoadLanguageString(text_id::kPlanUpload), step.pc_path, step.unit_path,
                        step.bytes);
    case PlanAction::EditIni:
      return FormatText(LoadLanguageString(text_id::kPlanEditIni), step.unit_path);
    case PlanAction::DeleteIniKey:
      return FormatText(LoadLanguageString(text_id::kPlanDeleteIniKey), step.section, step.key);
    case PlanAction::DeleteIniSection:
      return FormatText(LoadLanguageString(text_id::kPlanDeleteIniSection), step.section);
    case PlanAction::SetIniValue:
      return FormatText(LoadLanguageString(text_id::kPlanSetIniValue), step.section, step.key,
                        step.value);
    case PlanAction::InstallImage:
      return FormatText(LoadLanguageString(text_id::kPlanInstallImage), step.pc_path,
                        step.image_kind, step.bytes, step.crc ? Crc(*step.crc) : std::string("-"));
    // Only a heading: the work of a transaction is in its nested steps, which PrintSteps prints
    // below it.
    case PlanAction::Transaction: return LoadLanguageString(text_id::kPlanTransaction);
  }
  // Reached only by a value that no case names; the element's name is then the best there is to
  // show.
  return step.element;
}

// Fixed words for the JSON output, which stay the same in every language, unlike StepText. A
// program that reads the plan may compare them, so renaming one changes the output format.
const char* ActionName(PlanAction action) {
  switch (action) {
    case PlanAction::Remove: return "remove";
    case PlanAction::SetAside: return "set-aside";
    case PlanAction::Copy: return "copy";
    case PlanAction::Upload: return "upload";
    case PlanAction::EditIni: return "edit-ini";
    case PlanAction::DeleteIniKey: return "delete-ini-key";
    case PlanAction::DeleteIniSection: return "delete-ini-section";
    case PlanAction::SetIniValue: return "set-ini-value";
    case PlanAction::InstallImage: return "install-image";
    case PlanAction::Transaction: return "transaction";
  }
  return "";
}

// Prints the steps depth first and numbers them by their place in the tree. The prefix holds the
// parent's number with its dot: the third step inside step 2 gets prefix "2." and label "2.3", and
// is printed as "2.3." two columns further in than its parent.
void PrintSteps(const std::vector<PlanStep>& steps, const std::string& prefix, int indent,
                bool sizes_on_unit) {
  size_t number = 0;
  for (const PlanStep& step : steps) {
    const std::string label = prefix + std::to_string(++number);
    std::string text = StepText(step);
    const bool removal = step.action == PlanAction::Remove || step.action == PlanAction::SetAside;
    // Only removals and set-asides get the size on the unit added, and only when the plan knows a
    // unit; the caller decides that through sizes_on_unit.
    if (removal && sizes_on_unit)
      text += FormatText(LoadLanguageString(text_id::kPlanUnitBytes), step.unit_bytes);
    std::printf("%*s%s. %s\n", indent, "", label.c_str(), text.c_str());
    // A filled not_fit is what brings up the mark line; no_room only chooses its wording. One
    // missing byte has a text of its own for the singular, other shortages give the number and the
    // volume, and without no_room the reason itself is shown. Line ends are cut from the reason so
    // that the mark stays on one row.
    if (!step.not_fit.empty()) {
      std::string why = step.not_fit;
      while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
      // for want of room: how many bytes, and where
      const std::string mark =
          step.no_room && step.no_room->missing == 1
              ? FormatText(LoadLanguageString(text_id::kPlanNoRoomOneByte), step.no_room->volume)
          : step.no_room ? FormatText(LoadLanguageString(text_id::kPlanNoRoom), step.no_room->missing,
                                      step.no_room->volume)
                       : FormatText(LoadLanguageString(text_id::kPlanWouldNotFit), why);
      // The extra width is the label plus the dot and space after it, so the mark starts under the
      // step's text: label "2.3" gives 3 + 2 = 5 columns beyond the indent.
      std::printf("%*s! %s\n", indent + static_cast<int>(label.size()) + 2, "", mark.c_str());
    }
    // The counter is local to each call, so nested steps start again at 1 under their parent's
    // label.
    PrintSteps(step.steps, label + ".", indent + 2, sizes_on_unit);
  }
}

// Builds the array by hand, one object per step, and calls itself for nested steps. JsonString
// supplies the quotes as well as the escapes, so its result is inserted bare; action names need no
// escapes and are quoted in the format string.
std::string StepsJson(const std::vector<PlanStep>& steps) {
  std::string out = "[";
  for (const PlanStep& step : steps) {
    // The text starts as "[", so a length above 1 means that an object is already there and a
    // comma is due.
    if (out.size() > 1) out += ',';
    // The doubled brace is fmt's way to write a single one. The object stays open here so that the
    // optional members can follow, and is closed at the end of the loop.
    out += fmt::format(R"({{"action":"{}","element":{},"line":{})", ActionName(step.action),
                       JsonString(step.element), step.line);
    if (!step.unit_path.empty()) out += R"(,"unit_path":)" + JsonString(step.unit_path);
    if (!step.pc_path.empty()) out += R"(,"pc_path":)" + JsonString(step.pc_path);
    // Each action adds just the members that mean something for it. The unit_bytes member is
    // written even for a plan made without a unit, where PrintSteps would leave the size out.
    switch (step.action) {
      case PlanAction::Copy:
      case PlanAction::Upload: out += fmt::format(R"(,"bytes":{})", step.bytes); break;
      case PlanAction::Remove:
      case PlanAction::SetAside: out += fmt::format(R"(,"unit_bytes":{})", step.unit_bytes); break;
      case PlanAction::InstallImage:
        // A missing checksum is null here, where the printed plan shows "-".
        out += fmt::format(R"(,"bytes":{},"kind":{},"crc64":{})", step.bytes, step.image_kind,
                           step.crc ? JsonString(Crc(*step.crc)) : std::string("null"));
        break;
      case PlanAction::SetIniValue:
        out += R"(,"section":)" + JsonString(step.section) + R"(,"key":)" + JsonString(step.key) +
               R"(,"value":)" + JsonString(step.value);
        break;
      case PlanAction::DeleteIniKey:
        out += R"(,"section":)" + JsonString(step.section) + R"(,"key":)" + JsonString(step.key);
        break;
      case PlanAction::DeleteIniSection: out += R"(,"section":)" + JsonString(step.section); break;
      case PlanAction::EditIni:
      case PlanAction::Transaction: break;
    }
    // The key appears only with the value false; a reader has to take its absence as no complaint
    // about this step.
    if (!step.not_fit.empty()) out += R"(,"fits":false,"not_fit":)" + JsonString(step.not_fit);
    if (step.no_room)
      out += fmt::format(R"(,"missing_bytes":{},"volume":{})", step.no_room->missing,
                         JsonString(step.no_room->volume));
    if (!step.steps.empty()) out += R"(,"steps":)" + StepsJson(step.steps);
    out += '}';
  }
  return out + "]";
}

// Empty fields are left out, so a signature with nothing but its state can be as short as
// {"state":"unsigned"}. A state that is neither Signed nor Unsigned is written as refused.
std::string SignatureJson(const PackageSignature& signature) {
  const char* state = signature.state == SignatureState::Signed     ? "signed"
                      : signature.state == SignatureState::Unsigned ? "unsigned"
                                                                    : "refused";
  std::string out = fmt::format(R"({{"state":"{}")", state);
  if (!signature.signer.empty()) out += R"(,"key":)" + JsonString(signature.signer);
  if (!signature.fingerprint.empty()) out += R"(,"fingerprint":)" + JsonString(signature.fingerprint);
  if (!signature.refusal.empty()) out += R"(,"text":)" + JsonString(signature.refusal);
  return out + "}";
}

// Finds the folder, checks the package against an absent unit, then checks the signature, and
// reports everything as JSON or as text. Both forms return the same exit status, taken from
// check.ok().
int RunPackageCheck(const CheckOptions& options, const std::string& exe_dir) {
  const std::string package_dir = PackageFolder(options.package, options.package_dir, exe_dir);
  // Stops before the engine touches the folder. The reason goes to stderr, so with --json stdout
  // stays empty in this case and the caller has to look at the exit status.
  if (const std::string why = UnusablePackageFolder(package_dir); !why.empty()) {
    std::fprintf(stderr, "zelfwupd-cli: %s\n", why.c_str());
    return kExitCheckErrors;
  }
  // no unit: the items find every unit file absent
  SetRemoteApiFactory(MakeAbsentUnitApi);
  // The factory has to be set before this call, or the items would not meet the absent unit.
  PackageCheck check = CheckPackage(package_dir);
  ReleaseFWRAPI();
  // the signature and every file's hash, payloads included
  const PackageSignature signature =
      CheckPackageFolderSignature(package_dir, LoadTrustedKeys(), PayloadHashing::Now);
  // A refused signature becomes a finding like the others, with 0 for line and column because it
  // belongs to no place in the XML. It has to be added before the counting below, so that the
  // totals include it.
  if (signature.state == SignatureState::Refused)
    check.findings.push_back({CheckSeverity::Error, 0, 0,
                              FormatText(LoadLanguageString(text_id::kCheckSignatureRefused),
                                         signature.refusal)});

  const size_t errors = check.Count(CheckSeverity::Error);
  const size_t warnings = check.Count(CheckSeverity::Warning);
  if (options.json) {
    std::string findings = "[";
    for (const CheckFinding& f : check.findings) {
      if (findings.size() > 1) findings += ',';
      findings += fmt::format(R"({{"severity":"{}","line":{},"column":{},"text":{}}})",
                              f.severity == CheckSeverity::Error ? "error" : "warning", f.line,
                              f.column, JsonString(f.text));
    }
    findings += ']';
    // One object on one line, and the only thing this branch writes to stdout. The temporary
    // strings behind the c_str() calls live until the end of the full expression, so they must
    // stay inside the call.
    std::printf(R"({"package":%s,"ok":%s,"errors":%zu,"warnings":%zu,"signature":%s,)"
                R"("findings":%s,"plan":%s})"
                "\n",
                JsonString(check.package_path).c_str(), check.ok() ? "true" : "false", errors,
                warnings, SignatureJson(signature).c_str(), findings.c_str(),
                PlanJson(check.plan).c_str());
    return check.ok() ? 0 : kExitCheckErrors;
  }

  std::printf("%s\n",
              FormatText(LoadLanguageString(text_id::kCheckHeading), check.package_path).c_str());
  for (const CheckFinding& f : check.findings) {
    const bool at_line = f.line > 0 && f.column == 0;
    const std::string text =
        at_line ? FormatText(LoadLanguageString(text_id::kCheckAtLine), f.line, f.text) : f.text;
    const uint32_t id =
        f.severity == CheckSeverity::Error ? text_id::kCheckError : text_id::kCheckWarning;
    std::printf("%s\n", FormatText(LoadLanguageString(id), text).c_str());
  }
  // There is no branch for a refused signature, because it was already printed among the findings.
  if (signature.state == SignatureState::Signed)
    std::printf("%s\n", FormatText(LoadLanguageString(text_id::kCheckSignedBy),
                                   signature.signer + " (" + signature.fingerprint + ")")
                            .c_str());
  else if (signature.state == SignatureState::Unsigned)
    std::printf("%s\n", LoadLanguageString(text_id::kCheckUnsigned).c_str());
  std::printf("\n");
  PrintPlan(check.plan, options.link);
  std::printf("\n%s\n", FormatText(LoadLanguageString(text_id::kCheckSummary),
                                   static_cast<uint32_t>(errors), static_cast<uint32_t>(warnings))
                            .c_str());
  return check.ok() ? 0 : kExitCheckErrors;
}

}  // namespace

// A plan with object_store_free was made against a unit. That one value turns on both the sizes
// beside removals and the line with the free space; without it the plan shows only what the
// package needs.
void PrintPlan(const PackagePlan& plan, const std::string& link) {
  const auto line = [](const std::string& text) { std::printf("%s\n", text.c_str()); };
  const bool on_unit = plan.object_store_free.has_value();
  line(LoadLanguageString(text_id::kPlanHeading));
  PrintSteps(plan.steps, "", 2, on_unit);
  line(FormatText(LoadLanguageString(text_id::kPlanObjectStoreNeeded), plan.object_store_needed));
  line(FormatText(LoadLanguageString(text_id::kPlanHddNeeded), plan.hdd_needed));
  line(FormatText(LoadLanguageString(text_id::kPlanTotalBytes), plan.total_bytes));
  if (on_unit)
    line(FormatText(LoadLanguageString(text_id::kPlanUnitFree), *plan.object_store_free,
                    plan.hdd_free.value_or(0)));
  // a package maker sees what its calls cost before a user waits for them
  if (const std::optional<LinkFigures> figures = LinkPresetFigures(link)) {
    // The estimate depends on whether the check of copied files is switched on, so the same plan
    // can give different times. Seconds are split for display: 125 becomes 2 minutes and 5
    // seconds.
    const RunWork work = PlanWork(plan, UnitCopyCheckEnabled());
    const uint64_t seconds = EstimatedSeconds(work, *figures);
    line(FormatText(LoadLanguageString(text_id::kPlanLinkEstimate), link, static_cast<uint32_t>(seconds / 60),
                    static_cast<uint32_t>(seconds % 60), static_cast<uint32_t>(work.calls)));
  }
}

// CLI11 keeps a reference to link and writes to it during parsing, so the string has to outlive
// this call; the package command keeps it in its shared options.
void AddLinkOption(CLI::App& command, std::string& link) {
  command
      .add_option("--link", link,
                  "Estimate the plan's time over this link: " + LinkPresetNames() + " (default: usb2-storage)")
      ->check(CLI::Validator(
          [](std::string& name) {
            // A validator answers with an empty string for a good value, and with the error text
            // otherwise.
            return LinkPresetFigures(name) ? std::string() : "not a link preset: " + LinkPresetNames();
          },
          "PRESET", "link"));
}

// The free space and "fits" are written only for a plan made against a unit, so a missing "fits"
// means not known, not true. A unit without a figure for \HDD gives hdd_free 0.
std::string PlanJson(const PackagePlan& plan) {
  std::string out = fmt::format(
      R"({{"steps":{},"object_store_needed":{},"hdd_needed":{},"total_bytes":{})",
      StepsJson(plan.steps), plan.object_store_needed, plan.hdd_needed, plan.total_bytes);
  if (plan.object_store_free)
    out +=
        fmt::format(R"(,"object_store_free":{},"hdd_free":{},"fits":{})", *plan.object_store_free,
                    plan.hdd_free.value_or(0), plan.Fits() ? "true" : "false");
  return out + "}";
}

void AddPackageCommand(CLI::App& app, const std::string& exe_dir, Action& action) {
  // Shared, because CLI11 fills the fields after this function has returned; the callback and the
  // action it makes each hold a reference to keep them alive.
  auto options = std::make_shared<CheckOptions>();
  CLI::App* package = app.add_subcommand("package", "Tools for the people who build packages");
  CLI::App* check = package->add_subcommand(
      "check", "Check the update package without a unit and print the plan of what it does");
  CLI::Option* named =
      check->add_option("PACKAGE", options->package, "The package's folder or its zelFWUpd.xml")
          ->check(CLI::Validator(CheckPackageArgument, "", "package"));
  check
      ->add_option("--package-dir", options->package_dir,
                   "Folder holding zelFWUpd.xml and its files (default: the program's folder)")
      ->check(CLI::ExistingDirectory)
      ->excludes(named);
  check->add_flag("--json", options->json, "Print the findings and the plan as one JSON object");
  AddLinkOption(*check, options->link);
  // Parsing only stores the action, and the caller runs it later. The action is captured by
  // reference and must still exist when the command line is parsed, while exe_dir is copied.
  check->callback([&action, options, exe_dir] {
    action = [options, exe_dir] { return RunPackageCheck(*options, exe_dir); };
  });
}

}  // namespace zelfw::cli
