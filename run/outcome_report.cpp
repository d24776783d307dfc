#include "run/outcome_report.h"

#include <cctype>

#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "run/failure_reason.h"

namespace zelfw {
namespace {

// Works on its own copy, so the outcome keeps its text; "abc\r\n" gives "abc" and all white space
// gives "". The cast matters because isspace is undefined for negative char values, such as UTF-8
// bytes where char is signed.
std::string WithoutTrailingSpace(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

}  // namespace

std::vector<std::string> ExplainedOutcomeReport(const UpdateOutcome& outcome) {
  std::vector<std::string> report;
  const std::optional<FailureReason> reason = ExplainOutcome(outcome);
  if (!reason) return report;
  report.push_back(reason->text);
  if (!outcome.finished) {
    // a failure whose own text is its plain reason is not said twice
    if (!reason->detail.empty() && reason->detail != reason->text) {
      report.push_back("");
      report.push_back(LoadLanguageString(text_id::kReasonDetailLabel));
      report.push_back(reason->detail);
    }
    return report;
  }
  const std::string line = LoadLanguageString(text_id::kUndoneTransaction);
  for (const UndoneTransaction& t : outcome.undone) {
    const std::string target =
        t.first_target.empty() ? LoadLanguageString(text_id::kNoFiles) : t.first_target;
    report.push_back(FormatText(line, t.position, target, WithoutTrailingSpace(t.text)));
  }
  return report;
}

std::vector<std::string> OutcomeReport(const UpdateOutcome& outcome) {
  std::vector<std::string> report;
  if (!outcome.finished) {
    report.push_back(LoadLanguageString(text_id::kUpdateFailed));
    if (!outcome.failure_text.empty()) report.push_back(outcome.failure_text);
    if (outcome.disconnected) report.push_back(LoadLanguageString(text_id::kUnitDisconnected));
    return report;
  }
  // A lost link takes precedence: with 3 leftovers as well, only the link text is added.
  if (outcome.disconnected) report.push_back(LoadLanguageString(text_id::kAppliedLinkLost));
  else if (outcome.leftovers > 0)
    report.push_back(FormatText(LoadLanguageString(text_id::kLeftoversForNextRun),
                                static_cast<uint32_t>(outcome.leftovers)));
  if (outcome.undone.empty()) return report;
  report.push_back(LoadLanguageString(text_id::kTransactionsUndone));
  const std::string line = LoadLanguageString(text_id::kUndoneTransaction);
  for (const UndoneTransaction& t : outcome.undone) {
    const std::string target =
        t.first_target.empty() ? LoadLanguageString(text_id::kNoFiles) : t.first_target;
    report.push_back(FormatText(line, t.position, target, WithoutTrailingSpace(t.text)));
  }
  return report;
}

}  // namespace zelfw
